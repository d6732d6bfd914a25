/*
 * Answers requests for the app's windows by logging that the window is absent, opening nothing and
 * leaving the state and callback arguments unused.
 */
#include "app/PendingShellWindows.h"

namespace wendril {

// Without a logger the message is dropped.
void PendingShellWindows::note(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

void PendingShellWindows::showOnboarding(AppState&, std::function<void()>) {
  note(QStringLiteral("The setup window is not part of this build yet."));
}

// Nothing to raise, as showOnboarding creates no window.
void PendingShellWindows::raiseOnboarding() {}

void PendingShellWindows::showSettings(AppState&) {
  note(QStringLiteral("The settings window is not part of this build yet."));
}

void PendingShellWindows::showCopyHistory(AppState&, bool dictationsOnly) {
  note(dictationsOnly ? QStringLiteral("The voice history window is not part of this build yet.")
                      : QStringLiteral("The copy history window is not part of this build yet."));
}

}  // namespace wendril
