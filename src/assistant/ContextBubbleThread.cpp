// The conversation: its top bar (clear, save as note, close), the scrolling transcript and
// the row of the last answer.
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVariantAnimation>

#include "assistant/ChatMarkdown.h"
#include "assistant/ChatNotes.h"
#include "assistant/ChatPanelButton.h"
#include "assistant/ChatPanelStyle.h"
#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatSession.h"
#include "platform/Scheduler.h"

namespace wendril {

using namespace chatPanelStyle;

// Leaves out action messages and messages without text. bubbleState() picks the response state by
// the same test on assistant messages, so in that state at least one answer survives this filter.
// Change the two together, or the thread could open with no answer to show or copy.
QWidget* ContextBubbleView::responseSection() {
  QList<FennowChatMessage> visible;
  for (const FennowChatMessage& message : chatSession.messages()) {
    if (!message.action && !message.text.isEmpty()) visible.append(message);
  }
  return threadSection(visible);
}

// Puts the copy row below the scroll area, so it stays in view wherever the transcript is
// scrolled. refresh() discards and rebuilds the whole section, so nothing kept in these widgets
// lasts; the scroll position survives because refresh() carries it over.
QWidget* ContextBubbleView::threadSection(const QList<FennowChatMessage>& visible) {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(threadTopBar());
  column->addWidget(transcriptList(visible));
  // Searches from the newest message back, so a question still waiting for its reply is passed
  // over and the latest answer gets the row. The button receives the complete message, not the
  // shortened text of the transcript. Without an answer no row is added.
  for (auto it = visible.crbegin(); it != visible.crend(); ++it) {
    if (it->role != FennowChatMessage::Role::assistant) continue;
    auto* last = new QWidget(section);
    last->setAutoFillBackground(true);
    QPalette palette = last->palette();
    palette.setColor(QPalette::Window, white(0.03));
    last->setPalette(palette);
    auto* row = new QHBoxLayout(last);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(12);
    row->addWidget(copyLastResponseButton(*it));
    row->addStretch(1);
    column->addWidget(last);
    break;
  }
  return section;
}

QWidget* ContextBubbleView::threadTopBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 14, 20, 8);
  row->setSpacing(12);

  auto* clear = new ChatPanelButton(QStringLiteral("Clear context"));
  clear->row()->addWidget(symbol(QStringLiteral("process-stop-symbolic"), white(0.4), 10));
  clear->row()->addWidget(label(QStringLiteral("Clear context"), textFont(11), white(0.4)));
  // onMinimize is looked up at the click, not when the bar is built, so it may be set or replaced
  // later, or be left unset.
  connect(clear, &QAbstractButton::clicked, this, [this] {
    chatSession.resetContextReview();
    if (onMinimize) onMinimize();
  });
  row->addWidget(clear);
  row->addStretch(1);

  // Colour, icon and wording all follow savedNote as it is while the bar is being built. A later
  // change of savedNote shows up after the next refresh().
  const QColor saveColor = savedNote == NoteSaveState::failed ? red() : orange();
  auto* save = new ChatPanelButton(saveNoteLabel());
  save->setObjectName(QStringLiteral("saveAsNote"));
  save->row()->addWidget(symbol(savedNote == NoteSaveState::none    ? QStringLiteral("document-save-symbolic")
                                : savedNote == NoteSaveState::saved ? QStringLiteral("object-select-symbolic")
                                                                    : QStringLiteral("dialog-warning-symbolic"),
                                saveColor, 10));
  save->row()->addWidget(label(saveNoteLabel(), textFont(11), saveColor));
  if (savedNote == NoteSaveState::failed)
    // A tooltip takes markup from anything that looks like it; the error quotes a path.
    save->setToolTip(Qt::convertFromPlainText(QStringLiteral("The note could not be saved: ") + noteSaveError));
  connect(save, &QAbstractButton::clicked, this, [this] { saveAsNote(); });
  row->addWidget(save);
  row->addWidget(closeButton(0.4));
  return bar;
}

namespace {

// At most `bound` UTF-16 units of `text`, never splitting a character.
QString cutAtCharacter(const QString& text, qsizetype bound) {
  // One unit more than the bound is kept so the finder can tell whether the bound falls inside a
  // character. With bound 4 and "abc" followed by a two-unit emoji, head has 5 units, position 4
  // lies inside the emoji and the finder steps back to 3, giving "abc". With 4 units alone,
  // position 4 would be the end of the text and pass as a boundary.
  const QString head = text.left(bound + 1);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
  finder.setPosition(bound);
  if (!finder.isAtBoundary()) finder.toPreviousBoundary();
  // A finder without a valid position reports -1, and left() with a negative length returns the
  // whole string; the lower limit of 0 turns that into an empty result.
  return head.left(std::max<qsizetype>(finder.position(), 0));
}

}  // namespace

// Picks the messages to draw by walking from the newest back until the shared length budget is
// used up. With a budget of 100 and five messages whose kept lengths, newest first, begin 60, 30,
// 20, the first two leave 10, the third does not fit, and the three oldest are reported as hidden.
QList<ContextBubbleView::ShownMessage> ContextBubbleView::shownMessages(const QList<FennowChatMessage>& visible,
                                                                        qsizetype* hiddenEarlier) {
  QList<ShownMessage> shown;
  qsizetype budget = shownTranscriptLength;
  qsizetype index = visible.size() - 1;
  for (; index >= 0; --index) {
    const QString& text = visible[index].text;
    // Only the head is looked at: finding character boundaries in a whole huge text is what
    // the bound is there to avoid.
    const QString kept = text.size() <= shownMessageLength ? text : cutAtCharacter(text, shownMessageLength);
    // The newest message is taken even if it alone exceeds the budget, so a non-empty thread has
    // something to show. Stopping at the first misfit, instead of skipping it, keeps the shown
    // messages an unbroken run up to the end of the conversation.
    if (!shown.isEmpty() && kept.size() > budget) break;
    budget -= kept.size();
    // Prepending restores reading order after the backward walk. The last value is the number of
    // UTF-16 units cut off, 0 for a message shown whole.
    shown.prepend({visible[index], kept, text.size() - kept.size()});
  }
  // index rests on the first message that did not fit, so index + 1 counts it and all before it.
  // If the loop ran out, index is -1 and the count is 0. Callers may pass null when they don't
  // need the number.
  if (hiddenEarlier) *hiddenEarlier = index + 1;
  return shown;
}

// Builds the scroll area and sizes it to its content, up to transcriptMaxHeight. The content has
// to be complete before it is measured, so the rows go in first.
QWidget* ContextBubbleView::transcriptList(const QList<FennowChatMessage>& visible) {
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 0, 20, 16);
  column->setSpacing(16);
  qsizetype hiddenEarlier = 0;
  const QList<ShownMessage> shown = shownMessages(visible, &hiddenEarlier);
  if (hiddenEarlier > 0) {
    auto* note = label(hiddenEarlier == 1 ? QStringLiteral("1 earlier message is not shown here. Save as note keeps "
                                                           "the whole conversation.")
                                          : QStringLiteral("%1 earlier messages are not shown here. Save as note "
                                                           "keeps the whole conversation.")
                                                .arg(hiddenEarlier),
                       textFont(11), white(0.45));
    note->setObjectName(QStringLiteral("earlierMessagesNote"));
    note->setWordWrap(true);
    column->addWidget(note);
  }
  for (const ShownMessage& message : shown) column->addWidget(messageRow(message));

  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("transcript"));
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Makes the content follow the width of the viewport, so the labels wrap. With the horizontal
  // bar switched off, wider content would be cut off with no way to reach it.
  area->setWidgetResizable(true);
  area->setStyleSheet(QStringLiteral(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
      "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 2px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  area->setWidget(content);
  // Polishing applies the style first, so the height below is measured with the final look.
  content->ensurePolished();
  // A little room for rounding in the text's measure.
  const int height = column->totalHeightForWidth(bubbleWidth) + 4;
  // Content that fits needs no bar. When it is taller, the area stops at the maximum and the
  // default policy brings the bar back.
  if (height <= transcriptMaxHeight) area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFixedHeight(std::min(height, transcriptMaxHeight));
  // Remembered for refresh(), which restores or moves the scroll position. refresh() clears it
  // before each rebuild, so it is set just when the current body holds a transcript.
  transcriptArea = area;
  return area;
}

// One entry: the speaker's name, the text and, for a shortened message, a line telling how much
// was cut. The entry's object name is the message id, so it can be looked up in the widget tree.
QWidget* ContextBubbleView::messageRow(const ShownMessage& shown) {
  const FennowChatMessage& message = shown.message;
  const bool fromAssistant = message.role == FennowChatMessage::Role::assistant;
  auto* entry = new QWidget();
  entry->setObjectName(message.id.toString(QUuid::WithoutBraces));
  auto* column = new QVBoxLayout(entry);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(label(fromAssistant ? QStringLiteral("Wendril") : QStringLiteral("You"), textFont(11, QFont::Bold),
                          fromAssistant ? orange() : white(0.5)));
  auto* text = new QLabel();
  text->setFont(textFont(13));
  text->setWordWrap(true);
  if (fromAssistant) {
    // Styled, never followed: a link opens only when the user clicks it.
    text->setTextFormat(Qt::RichText);
    text->setText(ChatMarkdown::toRichText(shown.text));
    text->setOpenExternalLinks(false);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    connect(text, &QLabel::linkActivated, this, [this](const QString& link) {
      const QUrl url(link);
      // The check comes before both ways of opening, so a callback set in openLink also receives
      // only links that isOpenable() accepts.
      if (!ChatMarkdown::isOpenable(url)) return;
      if (openLink) {
        openLink(url);
      } else {
        QDesktopServices::openUrl(url);
      }
    });
    setTextColor(text, white(0.9));
  } else {
    // Set explicitly because QLabel otherwise guesses the format, and a question that contains
    // tags would be rendered instead of shown as typed.
    text->setTextFormat(Qt::PlainText);
    text->setText(shown.text);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(text, white(0.8));
  }
  text->setAccessibleName(fromAssistant ? QStringLiteral("Answer") : QStringLiteral("Question"));
  column->addWidget(text);
  if (shown.hiddenLength > 0) {
    auto* cut = label(QStringLiteral("%1 more characters are not shown here. Save as note keeps all of it.")
                          .arg(QLocale().toString(shown.hiddenLength)),
                      textFont(11, QFont::Medium), orange(0.8));
    cut->setObjectName(QStringLiteral("cutNote"));
    cut->setWordWrap(true);
    column->addWidget(cut);
  }
  return entry;
}

QWidget* ContextBubbleView::copyLastResponseButton(const FennowChatMessage& message) {
  auto* button = new ChatPanelButton(QStringLiteral("Copy last response"));
  button->setObjectName(QStringLiteral("copyLastResponse"));
  button->row()->addWidget(symbol(QStringLiteral("edit-copy-symbolic"), white(0.4), 10));
  button->row()->addWidget(label(QStringLiteral("Copy last response"), textFont(11), white(0.4)));
  // The message is captured by value: the list it comes from is local to responseSection() and is
  // gone by the time of the click.
  connect(button, &QAbstractButton::clicked, this, [this, message] { copyMessageText(message); });
  return button;
}

void ContextBubbleView::copyMessageText(const FennowChatMessage& message) {
  if (onCopyBundle) onCopyBundle(message.text);
}

// Called by refresh() when the number of messages has changed while the state stayed the same. It
// does nothing if the current body has no transcript.
void ContextBubbleView::scrollTranscriptToEnd() {
  if (!transcriptArea) return;
  QScrollBar* bar = transcriptArea->verticalScrollBar();
  // The new range is known once the content has been laid out.
  transcriptArea->widget()->adjustSize();
  // Owned by the area, so a rebuild in the middle of the scroll takes the animation down with it.
  // Otherwise it deletes itself when it stops.
  auto* animation = new QVariantAnimation(transcriptArea);
  animation->setStartValue(bar->value());
  animation->setEndValue(bar->maximum());
  animation->setDuration(200);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation, &QVariantAnimation::valueChanged, bar,
          [bar](const QVariant& value) { bar->setValue(value.toInt()); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Serves as both the visible text and the accessible name of the save button, so the two can't
// drift apart.
QString ContextBubbleView::saveNoteLabel() const {
  switch (savedNote) {
    case NoteSaveState::saved:
      return QStringLiteral("Saved!");
    case NoteSaveState::failed:
      return QStringLiteral("Not saved");
    case NoteSaveState::none:
      break;
  }
  return QStringLiteral("Save as note");
}

void ContextBubbleView::saveAsNote() {
  // Taken from the session, not from the widgets, so the limits on shown messages don't shorten
  // the note. Without a value nothing is saved and the button stays as it was.
  const std::optional<QString> markdown = chatSession.threadMarkdown();
  if (!markdown) return;
  std::optional<QString> firstQuestion;
  // The first user message supplies the slug for the note. If there is none, firstQuestion stays
  // empty and slugForFirstQuestion() has to cope with that.
  for (const FennowChatMessage& message : chatSession.messages()) {
    if (message.role == FennowChatMessage::Role::user) {
      firstQuestion = message.text;
      break;
    }
  }
  const ChatNotes::SaveResult result =
      ChatNotes::save(*markdown, now().date(), ChatNotes::slugForFirstQuestion(firstQuestion));
  // Having a path is what counts as success. The error is kept for the button's tooltip, so both
  // fields must be set before refresh() rebuilds the bar.
  savedNote = result.path ? NoteSaveState::saved : NoteSaveState::failed;
  noteSaveError = result.error;
  refresh();
  // The view may be gone when the timer fires, hence the guarded pointer. The label is reset even
  // after the session has ended, but refresh() reads the session and so is called only while it
  // lives.
  QPointer<ContextBubbleView> self(this);
  scheduler->schedule(savedNoteSeconds, [self] {
    if (!self || self->savedNote == NoteSaveState::none) return;
    self->savedNote = NoteSaveState::none;
    if (self->sessionAlive) self->refresh();
  });
}

}  // namespace wendril
