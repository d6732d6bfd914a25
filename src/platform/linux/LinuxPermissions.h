#pragma once

#include <functional>

#include "core/DebugLog.h"
#include "platform/Permissions.h"

namespace wendril {

// X11 answers: listening to keys and capturing windows need no grant; accessibility is the
// session's AT-SPI bus being enabled; the microphone is whatever the audio layer reports.
// No desktop has a standard address for its privacy pages, so opening one only logs where
// the user can look.
class LinuxPermissions final : public Permissions {
 public:
  // `microphoneAvailable` reports whether an input source is reachable; absent: always.
  explicit LinuxPermissions(std::function<bool()> microphoneAvailable = {});

  bool isAccessibilityEnabled() override;
  void requestAccessibility() override;
  bool isInputMonitoringGranted() override { return true; }
  void requestInputMonitoring() override {}
  bool isMicrophoneAvailable() override;
  void openSettingsPage(SettingsPage page) override;

  DebugLogger debugLogger;
  // How long a question to the session bus may take before the answer counts as "no".
  int busTimeoutMs = 2000;

 private:
  std::function<bool()> microphoneAvailable;
};

}  // namespace wendril
