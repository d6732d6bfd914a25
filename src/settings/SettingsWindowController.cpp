/*
 * Builds the settings window on the first call to show and keeps that same window for later calls,
 * hidden in between. The first call passes the section to the view's constructor, while later
 * calls raise the window and send a requested section to the view through the showSettingsSection
 * signal.
 */
#include "settings/SettingsWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/WindowFront.h"
#include "settings/SettingsView.h"

namespace wendril {

namespace {

// Closing only hides the window, so it comes back as it was.
class SettingsWindow : public QWidget {
 public:
  SettingsWindow() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
};

}  // namespace

SettingsWindowController::SettingsWindowController(SettingsEnvironment environment, QObject* parent)
    : QObject(parent), environment(std::move(environment)) {}

// The window has no parent, so it is deleted here and takes its child view with it. Before the
// first show the pointer is null and the delete does nothing.
SettingsWindowController::~SettingsWindowController() { delete settingsWindow; }

void SettingsWindowController::show(std::optional<SettingsSection> section) {
  if (settingsWindow) {
    bringToFront(*settingsWindow);
    if (section) emit showSettingsSection(*section);
    return;
  }
  auto* window = new SettingsWindow();
  window->setWindowTitle(windowTitle);
  window->setAccessibleName(windowTitle);
  // Neither resizable nor miniaturisable: one size.
  window->setFixedSize(960, 720);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new SettingsView(environment, section.value_or(SettingsSection::general), window);
  layout->addWidget(view);
  connect(this, &SettingsWindowController::showSettingsSection, view, &SettingsView::handleShowSettingsSection);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // With an available area of 1920 by 1080 at the origin, the centres are (959, 539) and (479,
    // 359), so the window moves to (480, 180).
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
  bringToFront(*window);
  settingsWindow = window;
  settingsView = view;
}

}  // namespace wendril
