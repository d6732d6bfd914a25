#pragma once

#include <functional>

namespace wendril {

class AppState;

// The windows that the tray menu and the first showing open; their own subsystems build them.
class ShellWindows {
 public:
  virtual ~ShellWindows() = default;

  // Shows the first-run window; `completion` runs once, after the user completed it.
  virtual void showOnboarding(AppState& appState, std::function<void()> completion) = 0;
  // Brings the first-run window forward when it exists, then activates the app.
  virtual void raiseOnboarding() = 0;
  // Shows the settings window at its first section.
  virtual void showSettings(AppState& appState) = 0;
  // Shows the copy history with every entry, or with dictations only.
  virtual void showCopyHistory(AppState& appState, bool dictationsOnly) = 0;
};

}  // namespace wendril
