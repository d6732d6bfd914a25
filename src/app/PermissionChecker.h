#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace wendril {

class Permissions;

enum class MicrophoneAuthorization { granted, denied, notDetermined };

// The grant questions and settings openers that start-up, onboarding and the settings
// window ask through one shared record.
struct PermissionChecks {
  // Whether this process may read and drive other applications, asked without a prompt.
  std::function<bool()> isAccessibilityTrusted;
  // Asks for Accessibility when it is not yet granted.
  std::function<void()> requestAccessibility;
  std::function<MicrophoneAuthorization()> microphoneStatus;
  // Asks for the microphone; the answer is whether it was granted.
  std::function<QCoro::Task<bool>()> requestMicrophone;
  std::function<void()> openAccessibilitySettings;
  std::function<void()> openMicrophoneSettings;
};

// Static members only. Nothing is cached: every call asks the desktop again, so a grant given
// while the app runs is seen by the next call.
class PermissionChecker {
 public:
  PermissionChecker() = delete;

  // Installs the desktop's permissions; the entry point calls this once, before first use.
  // Without it `live` answers every grant as missing and opens nothing.
  static void setPlatform(std::shared_ptr<Permissions> platform);

  // The record over the installed platform, made on first use.
  static const PermissionChecks& live();
  // The record every caller goes through; `live` unless replaced (tests replace it).
  static PermissionChecks& current();

  static void openScreenRecordingSettings();
  static void openInputMonitoringSettings();

  // A record over one platform.
  static PermissionChecks makeChecks(std::shared_ptr<Permissions> platform);
  // A record that sees every grant as missing and opens nothing.
  static PermissionChecks inertChecks();
};

}  // namespace wendril
