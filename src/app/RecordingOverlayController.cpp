/*
 * Shows one status message at a time in a small frameless window and hides it at once or on a
 * timer. A show swaps the view inside the existing window or builds a new one, then restyles,
 * places and raises it before it counts the show and arranges the auto-hide. Timed hides carry the
 * count they were made under, so a late one cannot take down a newer message.
 */
#include "app/RecordingOverlayController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/OverlayPillView.h"
#include "platform/CompositorWatcher.h"

namespace wendril {

// Seconds are cut to whole milliseconds: 1.5 gives 1500, 0.0005 gives 0. With this object as
// context, Qt drops the call if the controller is destroyed first.
RecordingOverlayController::RecordingOverlayController(QObject* parent) : QObject(parent) {
  scheduleOnMainQueue = [this](double delaySeconds, std::function<void()> work) {
    QTimer::singleShot(static_cast<int>(delaySeconds * 1000.0), this, std::move(work));
  };
}

// The observer goes first, while the panel still exists to be restyled. The panel has no parent
// widget, so it is deleted here.
RecordingOverlayController::~RecordingOverlayController() {
  setCompositorWatcher(nullptr);
  cancelPendingDismiss();
  delete panelWidget.data();
}

void RecordingOverlayController::show(const OverlayMessage& shown) {
  cancelPendingDismiss();

  const QSize size = shown.pillSize();
  const bool tappable = shown.isTappable();
  std::function<void()> onTap;
  if (tappable) {
    QPointer<RecordingOverlayController> weakSelf(this);
    // The callback is looked up at the click, so one set or replaced while the pill is up still
    // counts.
    onTap = [weakSelf] {
      if (weakSelf && weakSelf->onNoSoundSettingsTapped) weakSelf->onNoSoundSettingsTapped();
    };
  }

  if (panelWidget && hostingViewWidget) {
    auto* replacement = new OverlayPillView(shown, std::move(onTap), panelWidget);
    // The layout hands back the item it held for the old view.
    delete panelWidget->layout()->replaceWidget(hostingViewWidget, replacement);
    delete hostingViewWidget.data();
    hostingViewWidget = replacement;
    panelWidget->setFixedSize(size);
    applyInputPassThrough(tappable);
    hostingViewWidget->setGeometry(QRect(QPoint(0, 0), size));
    hostingViewWidget->show();
  } else {
    buildPanel(size, tappable);
    auto* view = new OverlayPillView(shown, std::move(onTap), panelWidget);
    panelWidget->layout()->addWidget(view);
    hostingViewWidget = view;
    view->setGeometry(QRect(QPoint(0, 0), size));
  }
  // The mask may still have the previous capsule's shape, and the new view has not yet been told
  // whether to be opaque.
  applyTranslucency();

  placeAndRaise();
  message = shown;
  // Must precede the scheduling, which captures this number; with the old one, the timer would
  // never hide this pill.
  ++generation;
  scheduleAutoDismiss(shown);
}

void RecordingOverlayController::buildPanel(const QSize& size, bool tappable) {
  // A tool window without frame that the window manager neither decorates nor focuses, above
  // every other window and on every desktop.
  auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint |
                                         Qt::NoDropShadowWindowHint);
  panel->setObjectName(QStringLiteral("RecordingOverlayPanel"));
  panel->setAttribute(Qt::WA_TranslucentBackground);
  panel->setAttribute(Qt::WA_NoSystemBackground);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  panel->setFocusPolicy(Qt::NoFocus);
  panel->setFixedSize(size);
  auto* container = new QVBoxLayout(panel);
  container->setContentsMargins(0, 0, 0, 0);
  container->setSpacing(0);
  panelWidget = panel;
  applyInputPassThrough(tappable);
}

void RecordingOverlayController::applyInputPassThrough(bool tappable) {
  const bool passThrough = !tappable;
  // Both the attribute and the flag must match before the work is skipped. A fresh panel has
  // neither set, so a tappable first message returns here.
  if (panelWidget->testAttribute(Qt::WA_TransparentForMouseEvents) == passThrough &&
      panelWidget->windowFlags().testFlag(Qt::WindowTransparentForInput) == passThrough) {
    return;
  }
  panelWidget->setAttribute(Qt::WA_TransparentForMouseEvents, passThrough);
  // Changing the flag re-creates a shown window; placeAndRaise shows it again.
  panelWidget->setWindowFlag(Qt::WindowTransparentForInput, passThrough);
}

void RecordingOverlayController::placeAndRaise() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect visible = screen->availableGeometry();
    const QSize size = panelWidget->size();
    // The free area's corner need not be 0,0, so it is added in. With 1920 by 1040 free at 0,0 and
    // a pill of 200 by 40, x is 860 and y is 1040 - 40 - 40 = 960.
    const int x = visible.x() + (visible.width() - size.width()) / 2;
    const int y = visible.y() + visible.height() - bottomMargin - size.height();
    panelWidget->move(x, y);
  }
  panelWidget->show();
  panelWidget->raise();
}

void RecordingOverlayController::setCompositorWatcher(CompositorWatcher* watcher) {
  // The id belongs to the old watcher, so it is used before the pointer is replaced.
  if (compositor) compositor->removeObserver(compositorObserver);
  compositor = watcher;
  compositorObserver = -1;
  translucent = compositor && compositor->isCompositing();
  if (compositor) {
    QPointer<RecordingOverlayController> self(this);
    compositorObserver = compositor->addObserver([self](bool compositing) {
      if (!self) return;
      self->translucent = compositing;
      self->applyTranslucency();
    });
  }
  applyTranslucency();
}

void RecordingOverlayController::applyTranslucency() {
  if (!panelWidget || !hostingViewWidget) return;
  hostingViewWidget->setOpaque(!translucent);
  // The shape lets the desktop show around the capsule where nothing blends the window.
  if (translucent) {
    panelWidget->clearMask();
  } else {
    panelWidget->setMask(hostingViewWidget->capsuleRegion());
  }
}

void RecordingOverlayController::dismiss() {
  cancelPendingDismiss();
  if (panelWidget) {
    panelWidget->hide();
    // Deleted later: a click handler of the pill may be what called us.
    panelWidget->deleteLater();
  }
  // Cleared now although the window is deleted later, so that a show in between builds a new
  // panel. The generation stays; the empty message is what stops late timers.
  panelWidget = nullptr;
  hostingViewWidget = nullptr;
  message.reset();
}

void RecordingOverlayController::scheduleAutoDismiss(const OverlayMessage& shown) {
  const auto delay = shown.autoHideDelay();
  if (!delay) return;
  auto item = std::make_shared<DismissWorkItem>();
  dismissWorkItem = item;
  QPointer<RecordingOverlayController> weakSelf(this);
  const quint64 shownGeneration = generation;
  scheduleOnMainQueue(*delay, [weakSelf, item, shownGeneration] {
    if (item->cancelled || !weakSelf) return;
    weakSelf->dismissIfShowing(shownGeneration);
  });
}

// Not tied to dismissWorkItem, so cancelPendingDismiss() does not reach it. Requested at
// generation 3, it does nothing once another show has made it 4.
void RecordingOverlayController::dismissLater(double delaySeconds) {
  QPointer<RecordingOverlayController> weakSelf(this);
  const quint64 shownGeneration = generation;
  scheduleOnMainQueue(delaySeconds, [weakSelf, shownGeneration] {
    if (weakSelf) weakSelf->dismissIfShowing(shownGeneration);
  });
}

void RecordingOverlayController::dismissIfShowing(quint64 showGeneration) {
  if (message && generation == showGeneration) dismiss();
}

// The flag is set before the reset because the scheduled work holds its own reference to the item
// and reads it there.
void RecordingOverlayController::cancelPendingDismiss() {
  if (dismissWorkItem) dismissWorkItem->cancelled = true;
  dismissWorkItem.reset();
}

}  // namespace wendril
