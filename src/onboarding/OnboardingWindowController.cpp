/*
 * Creates, raises and releases the single first-run window. show drops the old window and queues
 * makeWindow, which wraps the caller's callback so that the window closes before the caller hears
 * of completion. `currentWindow` is the shared state: the other methods treat null as no window.
 */
#include "onboarding/OnboardingWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "onboarding/OnboardingView.h"
#include "platform/WindowFront.h"

namespace wendril {

OnboardingWindowController::OnboardingWindowController(OnboardingServices services, QObject* parent)
    : QObject(parent), services(std::move(services)) {}

OnboardingWindowController::~OnboardingWindowController() { delete currentWindow.data(); }

OnboardingView* OnboardingWindowController::view() const {
  return currentWindow ? currentWindow->findChild<OnboardingView*>() : nullptr;
}

void OnboardingWindowController::closeWindow() {
  if (!currentWindow) return;
  QWidget* window = currentWindow;
  // Cleared first, so window() and view() stop returning a window that is going away. Deletion is
  // deferred because this can run inside a callback from one of the window's own children.
  currentWindow = nullptr;
  window->hide();
  window->deleteLater();
}

void OnboardingWindowController::show(AppState& appState, std::function<void()> onComplete) {
  closeWindow();
  // An X11 app has no dock presence to switch on: the window itself is what the taskbar shows.
  QTimer::singleShot(0, this,
                     [this, &appState, onComplete = std::move(onComplete)] { makeWindow(appState, onComplete); });
}

void OnboardingWindowController::makeWindow(AppState& appState, std::function<void()> onComplete) {
  // The callback lives in the view, so it checks that the controller still exists before using it.
  QPointer<OnboardingWindowController> self(this);
  auto closeAndComplete = [self, onComplete] {
    if (self) self->closeWindow();
    if (onComplete) onComplete();
  };
  auto* window =
      new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  window->setWindowTitle(QStringLiteral("Wendril"));
  window->setAccessibleName(QStringLiteral("Wendril setup"));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingView(appState, closeAndComplete, services, window));
  window->setFixedSize(OnboardingView::width, OnboardingView::height);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(OnboardingView::width / 2, OnboardingView::height / 2));
  }
  bringToFront(*window);
  // Two show calls before the event loop runs queue two builds; the second closes the first one's
  // window here.
  if (currentWindow && currentWindow != window) closeWindow();
  currentWindow = window;
}

void OnboardingWindowController::raiseWindow() {
  if (!currentWindow) return;
  bringToFront(*currentWindow);
}

}  // namespace wendril
