/*
 * Draws a chat session as a bubble of fixed width that is rebuilt rather than updated in place.
 * Session signals queue a refresh(), which derives one state from the session, discards the old
 * body, builds the section for that state, sets the height and, when the state is new, runs its
 * entry steps. During review an application-wide event filter lets the keyboard choose and run an
 * action on the captured command and context. A notice can sit above any body. Queued redraws and
 * timers check that the session is still alive before they draw from it.
 */
#include "assistant/ContextBubbleView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWindow>

#include "assistant/ChatPanelButton.h"
#include "assistant/ChatPanelStyle.h"
#include "assistant/FennowChatSession.h"
#include "assistant/FennowLogo.h"
#include "platform/Scheduler.h"

namespace wendril {

using namespace chatPanelStyle;

namespace {

// The red dot of a running recording; it pulses once the recording state has been shown.
class RecordingDot final : public QWidget {
 public:
  explicit RecordingDot(bool pulsing, QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
    // Without pulsing the animation stays stopped and the dot keeps its full opacity of 1.0.
    if (!pulsing) return;
    // Fades from 1.0 to 0.4 at 600 ms and back to 1.0 at 1200 ms, without end. Equal start and end
    // values keep the loop from jumping.
    pulse.setStartValue(1.0);
    pulse.setKeyValueAt(0.5, 0.4);
    pulse.setEndValue(1.0);
    pulse.setDuration(1200);
    pulse.setEasingCurve(QEasingCurve::InOutSine);
    pulse.setLoopCount(-1);
    connect(&pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      opacity = value.toDouble();
      update();
    });
    pulse.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(red());
    painter.drawEllipse(QRectF(0, 0, 8, 8));
  }

 private:
  QVariantAnimation pulse;
  double opacity = 1.0;
};

// The rounded, tinted box of a notice.
class NoticeBox final : public QWidget {
 public:
  NoticeBox(QColor accent, QWidget* parent) : QWidget(parent), accent(accent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it from being
    // clipped at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = accent;
    fill.setAlphaF(0.12f);
    QColor outline = accent;
    outline.setAlphaF(0.4f);
    painter.fillPath(shape, fill);
    painter.strokePath(shape, QPen(outline, 1));
  }

 private:
  QColor accent;
};

// An indeterminate progress ring.
class ProgressRing final : public QWidget {
 public:
  explicit ProgressRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(22, 22);
    // 0 and 360 degrees draw the same picture, so the endless loop has no visible seam.
    spin.setStartValue(0.0);
    spin.setEndValue(360.0);
    spin.setDuration(900);
    spin.setLoopCount(-1);
    connect(&spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      angle = value.toDouble();
      update();
    });
    spin.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 2.5 wide and reaches 1.25 beyond the line it follows, so an inset of 2 keeps the
    // stroke inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(white(0.15), 2.5));
    painter.drawEllipse(ring);
    painter.setPen(QPen(white(0.8), 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counter-clockwise from three o'clock. The minus
    // sign makes the arc turn clockwise: at angle 90 it starts at -1440, which is six o'clock. Its
    // length is 100 degrees.
    painter.drawArc(ring, static_cast<int>(-angle * 16), 100 * 16);
  }

 private:
  QVariantAnimation spin;
  double angle = 0;
};

}  // namespace

ContextBubbleView::ContextBubbleView(FennowChatSession& session, QWidget* parent)
    : QWidget(parent), scheduler(&Scheduler::main()), chatSession(session), stack(new QVBoxLayout(this)) {
  setFixedWidth(bubbleWidth);
  setAttribute(Qt::WA_TranslucentBackground);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  // Shared by the signals that need nothing but a redraw. Recording has its own handler because
  // its start also drops leftovers of the previous bundle.
  const auto changed = [this] { scheduleRefresh(); };
  connect(&session, &FennowChatSession::messagesChanged, this, changed);
  connect(&session, &FennowChatSession::isRecordingChanged, this, [this] {
    // A new recording is a new bundle: what the user took out of the last one stays in this one,
    // and news of the last one is old.
    if (chatSession.isRecording()) {
      removedKeys.clear();
      currentNotice.reset();
    }
    scheduleRefresh();
  });
  connect(&session, &FennowChatSession::isTranscribingChanged, this, changed);
  connect(&session, &FennowChatSession::isProcessingChanged, this, changed);
  connect(&session, &FennowChatSession::capturedCommandChanged, this, changed);
  connect(&session, &FennowChatSession::capturedScreenContextChanged, this, changed);
  connect(&session, &FennowChatSession::capturedScreenshotsChanged, this, changed);
  connect(&session, &FennowChatSession::capturedAppNamesChanged, this, changed);
  connect(&session, &FennowChatSession::capturedWindowsChanged, this, changed);
  connect(&session, &FennowChatSession::isReviewingContextChanged, this, changed);
  // The panel may outlive the session at shutdown: nothing is drawn from it after that.
  connect(&session, &QObject::destroyed, this, [this] {
    // From here on the session reference must not be used. The flag stops queued redraws and
    // timers from reading it, and the key monitor goes because its actions call into the session.
    sessionAlive = false;
    removeKeyMonitor();
  });
  refresh();
}

ContextBubbleView::~ContextBubbleView() { removeKeyMonitor(); }

// The order of the tests is the priority. While a follow-up is being processed, the earlier
// answers are still in the list, yet thinking wins over response. A review without a captured
// command falls through to the later tests, since there would be nothing to act on.
ContextBubbleView::BubbleState ContextBubbleView::bubbleState(const FennowChatSession& session) {
  if (session.isRecording() || session.isTranscribing()) return BubbleState::recording;
  if (session.isReviewingContext() && session.capturedCommand()) return BubbleState::review;
  if (session.isProcessing()) return BubbleState::thinking;
  for (const FennowChatMessage& message : session.messages()) {
    if (message.role == FennowChatMessage::Role::assistant && !message.text.isEmpty() && !message.action) {
      return BubbleState::response;
    }
  }
  return BubbleState::empty;
}

void ContextBubbleView::setTrelloConfigured(bool value) {
  if (trelloConfigured == value) return;
  trelloConfigured = value;
  // Without Trello the list of actions is shorter, so an index that was valid a moment ago could
  // point past its end.
  selectedAction = std::min(selectedAction, lastActionIndex());
  if (currentState == BubbleState::review) {
    // The same index changes its meaning here: 1 is copy without Trello and Trello with it.
    // Choosing the default again avoids a silent switch to another action, at the price of
    // dropping a choice made with the arrow keys.
    if (chatSession.capturedCommand()) selectDefaultAction(*chatSession.capturedCommand());
    refresh();
  }
}

// Wrapped labels grow taller as they get narrower, so the height is asked for at the bubble's own
// width whenever the layout supports that.
int ContextBubbleView::preferredHeight() const {
  return stack->hasHeightForWidth() ? stack->totalHeightForWidth(bubbleWidth) : stack->totalSizeHint().height();
}

void ContextBubbleView::scheduleRefresh() {
  // The session changes several fields in one go: the bubble is drawn once they all have.
  if (refreshPending) return;
  refreshPending = true;
  // The queued call runs once control is back in the event loop. With this as its context object,
  // it is dropped if the view is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct refresh() in the meantime clears refreshPending, so the queued call then has
        // nothing left to do.
        if (refreshPending && sessionAlive) refresh();
      },
      Qt::QueuedConnection);
}

// Rebuilds the bubble from the session. What depends on the old widgets or the old state is read
// first, then the parts are replaced and the height is set, and the entry steps come last because
// they may call refresh() again.
void ContextBubbleView::refresh() {
  refreshPending = false;
  const BubbleState state = bubbleState(chatSession);
  const bool entering = !stateShown || state != currentState;
  // Leaving review gives the arrow, Return and Escape keys back to the rest of the panel.
  if (entering && stateShown && currentState == BubbleState::review) removeKeyMonitor();

  // Has to be read before the old transcript is taken down; the new area starts at the top.
  const int scrollValue = transcriptArea ? transcriptArea->verticalScrollBar()->value() : 0;
  const bool messageCountChanged = chatSession.messages().size() != shownMessageCount;
  for (QPointer<QWidget>* part : {&noticeWidget, &body}) {
    if (!*part) continue;
    (*part)->hide();
    stack->removeWidget(*part);
    (*part)->setParent(nullptr);
    // Deleted later: the click or key that brought us here may still be inside it.
    (*part)->deleteLater();
  }
  // The old area belongs to the body just discarded. Once this is cleared, the test further down
  // tells whether the new body built a transcript.
  transcriptArea = nullptr;
  currentState = state;
  stateShown = true;
  shownMessageCount = chatSession.messages().size();
  if (currentNotice) {
    noticeWidget = noticeBanner(*currentNotice, state == BubbleState::empty);
    stack->addWidget(noticeWidget);
    noticeWidget->show();
  }
  body = buildBody(state);
  stack->addWidget(body);
  body->show();
  if (transcriptArea) {
    // A new message brings the end into view, while any other redraw, such as a changed save
    // label, puts the reader back where they were. On entering the response state neither happens
    // and the transcript starts at its top.
    if (!entering && messageCountChanged) {
      scrollTranscriptToEnd();
    } else if (!entering) {
      transcriptArea->verticalScrollBar()->setValue(scrollValue);
    }
  }
  // Set before the signal, so a listener that asks for the size already gets the new one.
  setFixedHeight(preferredHeight());
  emit preferredHeightChanged();
  // currentState was updated above, so a refresh() called from enterState() for the same state
  // does not count as entering again. That is what ends the recursion.
  if (entering) {
    emit shownStateChanged();
    enterState(state);
  }
}

void ContextBubbleView::enterState(BubbleState state) {
  switch (state) {
    case BubbleState::recording:
      // The first body is built with a still dot; the second, from this refresh(), has the pulsing
      // one. The guard limits the extra rebuild to the time before the flag is set.
      if (!pulsing) {
        pulsing = true;
        refresh();
      }
      break;
    case BubbleState::review:
      // The body was built before the default action was chosen, so it is drawn once more with the
      // right choice marked. The monitor keeps this command and context until it is installed
      // again or removed.
      if (const std::optional<QString> command = chatSession.capturedCommand()) {
        selectDefaultAction(*command);
        installKeyMonitor(*command, chatSession.capturedScreenContext());
        refresh();
      }
      break;
    case BubbleState::empty:
      // With nothing to show the panel closes itself. A notice holds it open, and clearNotice()
      // then takes over the closing.
      if (onMinimize && !currentNotice) onMinimize();
      break;
    case BubbleState::thinking:
    case BubbleState::response:
      break;
  }
}

QWidget* ContextBubbleView::buildBody(BubbleState state) {
  switch (state) {
    case BubbleState::recording:
      return recordingSection();
    case BubbleState::review:
      return reviewSection();
    case BubbleState::thinking:
      return thinkingSection();
    case BubbleState::response:
      return responseSection();
    case BubbleState::empty:
      break;
  }
  // The empty state gets a widget of height 0 instead of null, so refresh() can add and show the
  // body without a special case.
  auto* nothing = new QWidget(this);
  nothing->setFixedHeight(0);
  return nothing;
}

void ContextBubbleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(frame, 16, 16);
  QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
  gradient.setColorAt(0, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
  gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.09f, 0.06f));
  painter.fillPath(shape, gradient);
  painter.strokePath(shape, QPen(orange(0.2), 1));
}

// Closing just asks the owner to minimize; recording, review or processing in the session are not
// touched by it.
QWidget* ContextBubbleView::closeButton(qreal opacity) {
  auto* button = new ChatPanelButton(QStringLiteral("Close"));
  button->row()->addWidget(symbol(QStringLiteral("window-close-symbolic"), white(opacity), 11));
  connect(button, &QAbstractButton::clicked, this, [this] {
    if (onMinimize) onMinimize();
  });
  return button;
}

QWidget* ContextBubbleView::noticeBanner(const Notice& notice, bool alone) {
  const QColor accent = notice.isProblem ? orange() : green();
  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("notice"));
  auto* padding = new QHBoxLayout(area);
  // Standing alone, the notice needs its own bottom margin. Above a body it has none, because the
  // sections bring their own space at the top.
  padding->setContentsMargins(14, 14, 14, alone ? 14 : 0);
  auto* box = new NoticeBox(accent, area);
  padding->addWidget(box);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 10, 10, 10);
  row->setSpacing(10);
  row->addWidget(
      symbol(notice.isProblem ? QStringLiteral("dialog-warning-symbolic") : QStringLiteral("object-select-symbolic"),
             accent, 14),
      0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(3);
  auto* title = label(notice.title, textFont(13, QFont::DemiBold), Qt::white);
  title->setAccessibleName(QStringLiteral("Notice"));
  texts->addWidget(title);
  if (!notice.detail.isEmpty()) {
    auto* detail = label(notice.detail, textFont(12), white(0.75));
    detail->setObjectName(QStringLiteral("noticeDetail"));
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(detail);
  }
  row->addLayout(texts, 1);
  auto* close = new ChatPanelButton(QStringLiteral("Close notice"));
  close->setObjectName(QStringLiteral("closeNotice"));
  close->row()->addWidget(symbol(QStringLiteral("window-close-symbolic"), white(0.5), 10));
  connect(close, &QAbstractButton::clicked, this, [this] { clearNotice(); });
  row->addWidget(close, 0, Qt::AlignTop);
  return area;
}

// Covers both recording and transcribing, since bubbleState() maps the two to one state. If both
// are set, the recording texts win.
QWidget* ContextBubbleView::recordingSection() {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 12, 16, 12);
  header->setSpacing(10);
  header->addWidget(new FennowLogo(24));
  header->addWidget(new RecordingDot(pulsing, section));
  const QFont titleFont = textFont(13, QFont::Medium);
  if (chatSession.isRecording()) {
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(label(QStringLiteral("Recording..."), titleFont, Qt::white));
    const qsizetype count = chatSession.capturedScreenshots().size();
    // 0 shows the hint to click windows, 1 gives "1 context captured" and 3 gives "3 contexts
    // captured".
    const QString captured = count == 0
                                 ? QStringLiteral("Click windows to add context")
                                 : QString::number(count) + QStringLiteral(" context") +
                                       (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" captured");
    texts->addWidget(label(captured, textFont(11), white(count == 0 ? 0.4 : 0.5)));
    header->addLayout(texts);
  } else {
    header->addWidget(label(QStringLiteral("Transcribing..."), titleFont, Qt::white));
  }
  header->addStretch(1);
  header->addWidget(closeButton(0.4));
  column->addLayout(header);

  if (chatSession.isRecording()) {
    auto* hint = label(QStringLiteral("Press hotkey again to stop · click windows to capture context"), textFont(10),
                       white(0.3));
    hint->setAlignment(Qt::AlignCenter);
    hint->setContentsMargins(0, 0, 0, 8);
    column->addWidget(hint);
  }
  return section;
}

QWidget* ContextBubbleView::thinkingSection() {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(16, 12, 16, 0);
  top->addStretch(1);
  top->addWidget(closeButton(0.4));
  column->addLayout(top);

  auto* centre = new QVBoxLayout();
  centre->setContentsMargins(32, 8, 32, 32);
  centre->setSpacing(16);
  centre->addWidget(new FennowLogo(64), 0, Qt::AlignHCenter);
  centre->addWidget(new ProgressRing(section), 0, Qt::AlignHCenter);
  centre->addWidget(label(QStringLiteral("Thinking..."), textFont(15), white(0.7)), 0, Qt::AlignHCenter);
  column->addLayout(centre);
  return section;
}

// Joins the parts with a blank line. Missing and empty context are treated alike: the heading is
// left out as well, and the text is the command alone.
QString ContextBubbleView::bundleText(const QString& command, const std::optional<QString>& context) {
  QStringList parts = {QStringLiteral("**Command:** ") + command};
  if (context && !context->isEmpty()) parts.append(QStringLiteral("**Context:**\n") + *context);
  return parts.join(QStringLiteral("\n\n"));
}

// Compares in lower case and by substring, so "Cards" also matches "card". The Trello words are
// tried first: "Copy this card" gives the Trello action although it contains "copy". A command
// with none of the words is sent.
ContextBubbleView::BundleAction ContextBubbleView::defaultCommandAction(const QString& command) {
  const QString lower = command.toLower();
  for (const char* word : {"trello", "card", "task"}) {
    if (lower.contains(QLatin1String(word))) return BundleAction::trello;
  }
  for (const char* word : {"copy", "clipboard"}) {
    if (lower.contains(QLatin1String(word))) return BundleAction::copy;
  }
  return BundleAction::send;
}

// Translates the action into its position, which depends on Trello: send 0, Trello 1, copy 2 with
// it, and send 0, copy 1 without it. A command that asks for Trello falls back to send when Trello
// is not set up. runSelectedAction() reads the same numbering, so the two must change together.
void ContextBubbleView::selectDefaultAction(const QString& command) {
  switch (defaultCommandAction(command)) {
    case BundleAction::send:
      selectedAction = 0;
      break;
    case BundleAction::trello:
      selectedAction = trelloConfigured ? 1 : 0;
      break;
    case BundleAction::copy:
      selectedAction = trelloConfigured ? 2 : 1;
      break;
  }
}

void ContextBubbleView::showNotice(const Notice& notice) {
  currentNotice = notice;
  // Ties the timer to this notice. If A is number 1 and B replaces it as number 2, A's timer finds
  // 2 instead of 1 and leaves B alone.
  const quint64 generation = ++noticeGeneration;
  refresh();
  // Problems stay until they are closed, replaced or dropped by a later step; good news goes away
  // by itself.
  if (notice.isProblem) return;
  QPointer<ContextBubbleView> self(this);
  scheduler->schedule(noticeSeconds, [self, generation] {
    if (self && self->noticeGeneration == generation) self->clearNotice();
  });
}

void ContextBubbleView::clearNotice() {
  // Also catches a timer whose notice was already dropped by a new recording or a review action,
  // as those reset it without raising the generation.
  if (!currentNotice) return;
  currentNotice.reset();
  ++noticeGeneration;
  // Once the session is gone the notice is forgotten but not redrawn, because refresh() reads the
  // session.
  if (!sessionAlive) return;
  refresh();
  // Nothing else to show: the panel goes, as it would have without the notice.
  if (currentState == BubbleState::empty && onMinimize) onMinimize();
}

void ContextBubbleView::endReview() {
  removeKeyMonitor();
  chatSession.setIsReviewingContext(false);
  chatSession.setCapturedCommand(std::nullopt);
  chatSession.setCapturedScreenContext(std::nullopt);
}

void ContextBubbleView::sendBundle(const QString& command, const std::optional<QString>& context) {
  // Worked out before endReview() clears the captured command and context in the session.
  const std::optional<QString> carried = bundleContext(context);
  currentNotice.reset();
  endReview();
  // Runs after the review has ended, so whatever the callback starts in the session is not hidden
  // behind the review state, which bubbleState() ranks above thinking.
  if (onSendToWendril) onSendToWendril(command, carried);
}

void ContextBubbleView::copyBundle(const QString& command, const std::optional<QString>& context) {
  // The text is put together and handed over while the review data is still in the session;
  // endReview() comes last.
  if (onCopyBundle) onCopyBundle(bundleText(command, bundleContext(context)));
  currentNotice.reset();
  endReview();
}

// Unlike sending and copying, this does not call endReview(): the command and the review flag stay
// in the session and the panel is merely asked to minimize.
void ContextBubbleView::sendBundleToTrello(const QString& command, const std::optional<QString>& context) {
  currentNotice.reset();
  if (onSendToTrello) onSendToTrello(command, bundleContext(context));
  if (onMinimize) onMinimize();
}

void ContextBubbleView::runSelectedAction(const QString& command, const std::optional<QString>& context) {
  if (selectedAction == 0) {
    sendBundle(command, context);
  } else if (selectedAction == 1 && trelloConfigured) {
    sendBundleToTrello(command, context);
  } else {
    copyBundle(command, context);
  }
}

void ContextBubbleView::installKeyMonitor(const QString& command, const std::optional<QString>& context) {
  // keyMonitor doubles as the mark that the filter is installed. A second call therefore just
  // replaces the command and context without registering the filter again.
  if (!keyMonitor) qApp->installEventFilter(this);
  keyMonitor = KeyMonitor{command, context};
}

void ContextBubbleView::removeKeyMonitor() {
  if (!keyMonitor) return;
  qApp->removeEventFilter(this);
  keyMonitor.reset();
}

// Returns true for the keys it handles, which makes eventFilter() swallow them; other keys go on
// to the focused widget. Left and right stop at the ends of the row instead of wrapping, and each
// redraws the bubble to move the marking.
bool ContextBubbleView::handleKeyDown(const QKeyEvent& event, const QString& command,
                                      const std::optional<QString>& context) {
  switch (event.key()) {
    case Qt::Key_Return:
      runSelectedAction(command, context);
      return true;
    case Qt::Key_Escape:
      if (onMinimize) onMinimize();
      return true;
    case Qt::Key_Left:
      selectedAction = std::max(selectedAction - 1, 0);
      refresh();
      return true;
    case Qt::Key_Right:
      selectedAction = std::min(selectedAction + 1, lastActionIndex());
      refresh();
      return true;
    default:
      return false;
  }
}

bool ContextBubbleView::eventFilter(QObject* watched, QEvent* event) {
  if (!keyMonitor || event->type() != QEvent::KeyPress) return false;
  // Only keys typed into this panel: the app's other windows keep theirs.
  const QWidget* panel = window();
  bool ours = false;
  // A filter on the application sees a key first at the native window and then at the widget it is
  // passed on to, so both kinds of receiver are matched against this panel. Swallowing the key at
  // the first one keeps it from being handled twice.
  if (const auto* widget = qobject_cast<const QWidget*>(watched)) {
    ours = widget->window() == panel;
  } else if (const auto* handle = qobject_cast<const QWindow*>(watched)) {
    ours = handle == panel->windowHandle();
  }
  if (!ours || !panel->isVisible()) return false;
  // A copy, because the action may end the review and reset keyMonitor while the command and
  // context passed by reference are still in use.
  const KeyMonitor monitor = *keyMonitor;
  return handleKeyDown(static_cast<const QKeyEvent&>(*event), monitor.command, monitor.context);
}

// Counterpart of hideEvent(), which removes the monitor. Showing the panel again in an unfinished
// review is not a change of state, so enterState() does not run and the keys have to be hooked up
// here. The action selected before hiding is kept.
void ContextBubbleView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (currentState == BubbleState::review && !keyMonitor && chatSession.capturedCommand()) {
    installKeyMonitor(*chatSession.capturedCommand(), chatSession.capturedScreenContext());
  }
}

void ContextBubbleView::hideEvent(QHideEvent* event) {
  // A hidden panel takes no keys.
  removeKeyMonitor();
  QWidget::hideEvent(event);
}

}  // namespace wendril
