#pragma once

namespace wendril {

// The desktop's privacy and accessibility grants that dictation needs, and the settings
// pages where the user can give them.
class Permissions {
 public:
  // A desktop settings page about one grant.
  enum class SettingsPage { accessibility, microphone, screenRecording, inputMonitoring };

  virtual ~Permissions() = default;

  // Whether this process may read and drive other applications' accessibility trees.
  virtual bool isAccessibilityEnabled() = 0;
  // Asks the desktop to turn accessibility on for this process; returns before it is known.
  virtual void requestAccessibility() = 0;
  // Whether global key events can be listened to.
  virtual bool isInputMonitoringGranted() = 0;
  // Asks the desktop for global key events.
  virtual void requestInputMonitoring() = 0;
  // Whether a microphone can be recorded from.
  virtual bool isMicrophoneAvailable() = 0;
  // Opens the page, or does nothing when the desktop has none.
  virtual void openSettingsPage(SettingsPage page) = 0;
};

}  // namespace wendril
