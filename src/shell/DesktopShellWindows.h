#pragma once

#include "app/ShellWindows.h"
#include "core/DebugLog.h"
#include "history/CopyHistoryWindowController.h"

namespace wendril {

// The desktop's windows behind the tray menu and the first showing; a window this build does not
// have yet only says so in the log.
class DesktopShellWindows final : public ShellWindows {
 public:
  void showOnboarding(AppState& appState, std::function<void()> completion) override;
  void raiseOnboarding() override;
  void showSettings(AppState& appState) override;
  void showCopyHistory(AppState& appState, bool dictationsOnly) override;

  DebugLogger debugLogger;
  CopyHistoryWindowController copyHistoryWindowController;

 private:
  void note(const QString& message) const;
};

}  // namespace wendril
