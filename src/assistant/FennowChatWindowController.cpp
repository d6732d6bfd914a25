#include "assistant/FennowChatWindowController.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>

#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatPanel.h"
#include "assistant/FennowChatSession.h"
#include "assistant/TrelloOutcome.h"
#include "core/Clock.h"
#include "platform/CompositorWatcher.h"
#include "platform/Pasteboard.h"

namespace wendril {

FennowChatWindowController::FennowChatWindowController(Pasteboard& pasteboard, const Clock& clock, QObject* parent)
    : QObject(parent), pasteboard(pasteboard), clock(clock) {
  mainScreenFrame = []() -> std::optional<QRect> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
  };
  fadeTimer.setInterval(16);
  connect(&fadeTimer, &QTimer::timeout, this, &FennowChatWindowController::stepFade);
}

FennowChatWindowController::~FennowChatWindowController() {
  setCompositorWatcher(nullptr);
  delete panel.data();
}

void FennowChatWindowController::setCompositorWatcher(CompositorWatcher* watcher) {
  if (compositor) compositor->removeObserver(compositorObserver);
  compositor = watcher;
  compositorObserver = -1;
  translucent = compositor && compositor->isCompositing();
  if (compositor) {
    QPointer<FennowChatWindowController> self(this);
    compositorObserver = compositor->addObserver([self](bool compositing) {
      if (!self) return;
      self->translucent = compositing;
      if (self->panel) self->panel->setTranslucent(compositing);
    });
  }
  if (panel) panel->setTranslucent(translucent);
}

QWidget* FennowChatWindowController::window() const { return panel.data(); }

ContextBubbleView* FennowChatWindowController::view() const { return bubbleView.data(); }

double FennowChatWindowController::alpha() const { return panel ? panel->windowOpacity() : 0.0; }

void FennowChatWindowController::setAlpha(double value) {
  if (panel) panel->setWindowOpacity(value);
}

bool FennowChatWindowController::reviewing() const {
  return bubbleView && ContextBubbleView::bubbleState(bubbleView->session()) == ContextBubbleView::BubbleState::review;
}

void FennowChatWindowController::updateFocusPolicy() {
  if (!panel || !bubbleView) return;
  // Clicks on other windows while recording pick context; the user's window keeps the keys.
  panel->setAcceptsFocus(ContextBubbleView::bubbleState(bubbleView->session()) !=
                         ContextBubbleView::BubbleState::recording);
}

void FennowChatWindowController::orderFront(bool takeKeyboard) {
  updateFocusPolicy();
  panel->show();
  panel->raise();
  if (takeKeyboard && panel->acceptsFocus()) panel->activateWindow();
}

void FennowChatWindowController::refreshTrello() {
  // Asked at every showing, so a Trello set up meanwhile is offered at once.
  if (bubbleView) bubbleView->setTrelloConfigured(isTrelloConfigured && isTrelloConfigured());
}

void FennowChatWindowController::show(FennowChatSession& session) {
  if (!panel) {
    create(session);
    return;
  }
  restore();
}

void FennowChatWindowController::restore() { bringBack(reviewing()); }

void FennowChatWindowController::bringBack(bool takeKeyboard) {
  if (!panel) return;
  refreshTrello();
  if (minimized) {
    minimized = false;
    setAlpha(0);
    orderFront(takeKeyboard);
    startFade(0, 1, false);
  } else {
    orderFront(takeKeyboard);
    // Coming back while it fades out: it stays.
    if (fade && fade->out) startFade(alpha(), 1, false);
  }
}

void FennowChatWindowController::create(FennowChatSession& session) {
  auto* view = new ContextBubbleView(session);
  view->setTrelloConfigured(isTrelloConfigured && isTrelloConfigured());
  QPointer<FennowChatWindowController> self(this);
  view->onMinimize = [self] {
    if (self) self->minimize();
  };
  QPointer<FennowChatSession> chat(&session);
  view->onSendToWendril = [chat](const QString& command, const std::optional<QString>& context) {
    if (chat) chat->send(command, context);
  };
  view->onSendToTrello = [self](const QString& command, const std::optional<QString>& context) {
    if (self && self->onSendToTrello) self->onSendToTrello(command, context);
  };
  view->onCopyBundle = [self](const QString& text) {
    if (self) self->pasteboard.writeString(text);
  };
  bubbleView = view;
  panel = new FennowChatPanel(view);
  panel->setTranslucent(translucent);
  panel->onCloseRequested = [self] {
    if (self) self->windowShouldClose();
  };
  connect(view, &ContextBubbleView::preferredHeightChanged, panel, [p = panel.data()] { p->fitToContent(); });
  connect(view, &ContextBubbleView::shownStateChanged, this, &FennowChatWindowController::updateFocusPolicy);

  if (const std::optional<QRect> frame = mainScreenFrame ? mainScreenFrame() : std::nullopt) {
    const QSize size = panel->size();
    panel->move(frame->x() + (frame->width() - size.width()) / 2,
                frame->y() + (frame->height() - size.height()) / 2 - raiseAboveCentre);
  } else {
    panel->move(0, 0);
  }
  setAlpha(1);
  orderFront(reviewing());
  minimized = false;
}

void FennowChatWindowController::showTrelloOutcome(const TrelloOutcome& outcome) {
  // Without a panel nothing was sent from it.
  if (!bubbleView) return;
  FennowChatSession& session = bubbleView->session();
  if (outcome.kind == TrelloOutcome::Kind::created && session.isReviewingContext() &&
      session.capturedCommand() == outcome.command) {
    session.setIsReviewingContext(false);
    session.setCapturedCommand(std::nullopt);
    session.setCapturedScreenContext(std::nullopt);
  }
  bubbleView->showNotice({outcome.title(), outcome.detail(), outcome.isProblem()});
  // The user has moved on to another window: the news comes to them, the keyboard stays.
  if (minimized || !panel->isVisible() || (fade && fade->out)) bringBack(false);
}

void FennowChatWindowController::minimize() {
  if (!panel || minimized) return;
  if (fade && fade->out) return;
  startFade(alpha(), 0, true);
}

bool FennowChatWindowController::windowShouldClose() {
  minimize();
  return false;
}

void FennowChatWindowController::startFade(double from, double to, bool out) {
  fade = Fade{from, to, clock.uptimeSeconds(), out};
  setAlpha(from);
  fadeTimer.start();
}

void FennowChatWindowController::stepFade() {
  if (!fade || !panel) {
    fadeTimer.stop();
    fade.reset();
    return;
  }
  double progress = std::clamp((clock.uptimeSeconds() - fade->startedAt) / fadeSeconds, 0.0, 1.0);
  // Clock steps that add up to the duration may fall a hair short of it.
  if (progress > 1.0 - 1e-9) progress = 1.0;
  const QEasingCurve curve(fade->out ? QEasingCurve::InQuad : QEasingCurve::OutQuad);
  setAlpha(fade->from + (fade->to - fade->from) * curve.valueForProgress(progress));
  if (progress < 1.0) return;
  const bool out = fade->out;
  fade.reset();
  fadeTimer.stop();
  if (out) {
    panel->hide();
    minimized = true;
  }
}

}  // namespace wendril
