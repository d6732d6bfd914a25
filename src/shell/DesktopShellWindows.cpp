#include "shell/DesktopShellWindows.h"

namespace wendril {

void DesktopShellWindows::note(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

void DesktopShellWindows::showOnboarding(AppState&, std::function<void()>) {
  note(QStringLiteral("The setup window is not part of this build yet."));
}

void DesktopShellWindows::raiseOnboarding() {}

void DesktopShellWindows::showSettings(AppState&) {
  note(QStringLiteral("The settings window is not part of this build yet."));
}

void DesktopShellWindows::showCopyHistory(AppState&, bool dictationsOnly) {
  note(dictationsOnly ? QStringLiteral("The voice history window is not part of this build yet.")
                      : QStringLiteral("The copy history window is not part of this build yet."));
}

}  // namespace wendril
