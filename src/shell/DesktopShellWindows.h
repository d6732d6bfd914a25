#pragma once

#include <memory>

#include "app/ShellWindows.h"
#include "core/DebugLog.h"

namespace wendril {

// The desktop's windows behind the tray menu and the first showing; a window this build does not
// have yet only says so in the log.
class LinuxOnboardingServices;
class OnboardingWindowController;

class DesktopShellWindows final : public ShellWindows {
 public:
  DesktopShellWindows();
  ~DesktopShellWindows() override;

  void showOnboarding(AppState& appState, std::function<void()> completion) override;
  void raiseOnboarding() override;
  void showSettings(AppState& appState) override;
  void showCopyHistory(AppState& appState, bool dictationsOnly) override;

  DebugLogger debugLogger;

 private:
  void note(const QString& message) const;

  // The first-run window, made on its first showing.
  std::unique_ptr<LinuxOnboardingServices> onboardingServices;
  std::unique_ptr<OnboardingWindowController> onboardingController;
};

}  // namespace wendril
