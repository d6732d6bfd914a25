/*
 * Builds a scrollable page from one cleanup exchange. The constructor turns its arguments into two
 * texts through sentText and returnedText, and addSection puts each under a title in a selectable
 * label. The texts are fixed from then on. The Done button only calls the callback it was given,
 * so closing the window is up to the caller.
 */
#include "onboarding/CleanupTranscriptView.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

namespace {

// Appends a titled block to the column and returns the body label, which the constructor keeps for
// the accessors.
QLabel* addSection(QVBoxLayout* column, const QString& title, const QString& body, QWidget* parent) {
  auto* section = new QVBoxLayout;
  section->setSpacing(8);
  section->addWidget(style::label(title, style::TextStyle::subheadline, style::primary(), parent, QFont::Medium));
  auto* text = style::label(body, style::TextStyle::body, style::primary(), parent);
  // Plain text makes markup in a prompt or a model reply appear literally instead of being
  // rendered.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  section->addWidget(text);
  column->addLayout(section);
  return text;
}

}  // namespace

// Prompt "A" with input "B" gives "System prompt:", "A", an empty line and "B", each on its own
// line.
QString CleanupTranscriptView::sentText(const QString& prompt, const QString& inputText) {
  return QStringLiteral("System prompt:\n") + prompt + QStringLiteral("\n\n") + inputText;
}

// Only an absent value selects the fallback text; a reply that is present but empty is shown as
// empty.
QString CleanupTranscriptView::returnedText(const std::optional<QString>& rawModelOutput) {
  return rawModelOutput ? *rawModelOutput : fallbackText;
}

CleanupTranscriptView::CleanupTranscriptView(const QString& prompt, const QString& inputText,
                                             const std::optional<QString>& rawModelOutput,
                                             std::function<void()> onClose, QWidget* parent)
    : QScrollArea(parent), onClose(std::move(onClose)) {
  setMinimumSize(700, 560);
  setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(20);
  column->addWidget(
      style::label(QStringLiteral("Cleanup Transcript"), style::TextStyle::headline, style::primary(), content));
  auto* note = style::label(QStringLiteral("This shows the exact content sent to the cleanup model for the current lab "
                                           "rerun and the exact raw text it returned."),
                            style::TextStyle::caption, style::secondary(), content);
  note->setWordWrap(true);
  column->addWidget(note);
  sent = addSection(column, QStringLiteral("Sent to cleanup model"), sentText(prompt, inputText), content);
  returned = addSection(column, QStringLiteral("Returned by cleanup model"), returnedText(rawModelOutput), content);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  done = style::borderedButton(QStringLiteral("Done"), content, false);
  done->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  buttons->addWidget(done);
  column->addLayout(buttons);
  column->addStretch(1);
  // The layout is already installed on the content at this point, as QScrollArea requires, and the
  // scroll area takes ownership of the widget.
  setWidget(content);
  connect(done, &QPushButton::clicked, this, [this] {
    // The explicit this-> reaches the member, since the plain name is the constructor parameter,
    // already moved from. An empty callback makes the click do nothing.
    if (this->onClose) this->onClose();
  });
}

}  // namespace wendril
