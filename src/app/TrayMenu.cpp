/*
 * Fills one menu from stored callbacks, choosing the items by setup state; each rebuild starts
 * from an empty menu.
 */
#include "app/TrayMenu.h"

namespace wendril {

TrayMenu::TrayMenu(Actions actions) : actions(std::move(actions)) {}

void TrayMenu::add(const QString& label, const std::function<void()>& action) {
  QAction* item = qmenu.addAction(label);
  // The action is captured by copy, and with the item as context the connection ends when
  // `clear()` deletes the item.
  QObject::connect(item, &QAction::triggered, item, [action] {
    if (action) action();
  });
}

void TrayMenu::rebuild(bool onboardingCompleted) {
  qmenu.clear();
  if (!onboardingCompleted) {
    add(QStringLiteral("Show Setup Window"), actions.showSetupWindow);
  } else {
    add(QStringLiteral("Settings\u2026"), actions.showSettings);
    add(QStringLiteral("Copy History\u2026"), actions.showCopyHistory);
    add(QStringLiteral("Voice History\u2026"), actions.showVoiceHistory);
  }
  qmenu.addSeparator();
  add(QStringLiteral("Quit"), actions.quit);
}

}  // namespace wendril
