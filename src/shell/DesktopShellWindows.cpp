#include "shell/DesktopShellWindows.h"

#include "onboarding/OnboardingWindowController.h"
#include "shell/LinuxOnboardingServices.h"

namespace wendril {

DesktopShellWindows::DesktopShellWindows() = default;

DesktopShellWindows::~DesktopShellWindows() = default;

void DesktopShellWindows::note(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

void DesktopShellWindows::showOnboarding(AppState& appState, std::function<void()> completion) {
  if (!onboardingController) {
    onboardingServices = std::make_unique<LinuxOnboardingServices>();
    onboardingController = std::make_unique<OnboardingWindowController>(onboardingServices->services());
  }
  note(QStringLiteral("Opening the setup window."));
  onboardingController->show(appState, std::move(completion));
}

void DesktopShellWindows::raiseOnboarding() {
  if (onboardingController) onboardingController->raiseWindow();
}

void DesktopShellWindows::showSettings(AppState&) {
  note(QStringLiteral("The settings window is not part of this build yet."));
}

void DesktopShellWindows::showCopyHistory(AppState&, bool dictationsOnly) {
  note(dictationsOnly ? QStringLiteral("The voice history window is not part of this build yet.")
                      : QStringLiteral("The copy history window is not part of this build yet."));
}

}  // namespace wendril
