#pragma once

#include <QMenu>
#include <functional>

namespace wendril {

// The tray icon's menu. Before the first-run setup is completed it offers only the setup
// window and Quit; afterwards the settings, the copy history (all entries or dictations
// only) and Quit.
class TrayMenu {
 public:
  struct Actions {
    std::function<void()> showSetupWindow;
    std::function<void()> showSettings;
    std::function<void()> showCopyHistory;
    std::function<void()> showVoiceHistory;
    std::function<void()> quit;
  };

  explicit TrayMenu(Actions actions);

  // Replaces the items with those for the given state of the setup.
  void rebuild(bool onboardingCompleted);

  QMenu& menu() { return qmenu; }

 private:
  void add(const QString& label, const std::function<void()>& action);

  Actions actions;
  QMenu qmenu;
};

}  // namespace wendril
