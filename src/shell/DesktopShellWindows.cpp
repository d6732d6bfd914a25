#include "shell/DesktopShellWindows.h"

#include "app/AppState.h"
#include "history/CopyHistoryStore.h"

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

void DesktopShellWindows::showCopyHistory(AppState& appState, bool dictationsOnly) {
  if (!appState.copyHistory) {
    note(QStringLiteral("The copy history needs the desktop's clipboard, which this session does not have."));
    return;
  }
  copyHistoryWindowController.showWindow(*appState.copyHistory,
                                         dictationsOnly ? CopyHistoryFilter::voice : CopyHistoryFilter::all);
}

}  // namespace wendril
