// What the bubble shows of text it did not write: notices over its content, answers of any
// size cut to a bound, and user and window text never read as markup.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>

#include "ChatPanelRig.h"
#include "assistant/ChatMarkdown.h"
#include "assistant/ChatPanelButton.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using State = ContextBubbleView::BubbleState;
using Notice = ContextBubbleView::Notice;

QLabel* labelNamed(const QWidget& widget, const QString& objectName) {
  for (QLabel* label : widget.findChildren<QLabel*>()) {
    if (label->objectName() == objectName && label->isVisibleTo(&widget)) return label;
  }
  return nullptr;
}

TEST(ContextBubbleNoticeTest, GoodNewsGoesByItselfAProblemStaysUntilClosedOrActedOn) {
  ChatPanelRig rig;
  rig.view.show();
  rig.review("add milk to trello", std::nullopt);

  rig.view.showNotice({"Added to Trello", "“Milk”", false});
  ASSERT_NE(labelNamed(rig.view, "noticeDetail"), nullptr);
  EXPECT_EQ(rig.view.shownState(), State::review);
  ASSERT_EQ(rig.scheduler.pendingCount(), 1u);
  EXPECT_EQ(rig.scheduler.delays.back(), ContextBubbleView::noticeSeconds);
  rig.scheduler.runAll();
  EXPECT_EQ(rig.view.notice(), std::nullopt);
  EXPECT_EQ(labelNamed(rig.view, "noticeDetail"), nullptr);

  rig.view.showNotice({"Not added to Trello", "Trello refused it: invalid token", true});
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  // The close button.
  ChatPanelButton* close = rig.view.findChild<ChatPanelButton*>("closeNotice");
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_EQ(rig.view.notice(), std::nullopt);
  // Still reviewing: closing the notice does not hide the panel.
  EXPECT_EQ(rig.minimizes, 0);

  // Acting on the review, or a new recording, makes it old news.
  rig.view.showNotice({"Not added to Trello", "x", true});
  rig.view.copyBundle("add milk to trello", std::nullopt);
  EXPECT_EQ(rig.view.notice(), std::nullopt);
  rig.view.showNotice({"Not added to Trello", "x", true});
  rig.session.setIsRecording(true);
  EXPECT_EQ(rig.view.notice(), std::nullopt);
}

TEST(ContextBubbleNoticeTest, WithNothingElseToShowTheNoticeHoldsThePanelUntilItGoes) {
  ChatPanelRig rig;
  rig.view.show();
  rig.view.showNotice({"Added to Trello", "“Milk”", false});
  EXPECT_EQ(rig.view.shownState(), State::empty);
  EXPECT_EQ(rig.minimizes, 0);
  EXPECT_GT(rig.view.height(), 40);
  rig.scheduler.runAll();
  EXPECT_EQ(rig.minimizes, 1);
}

// One answer as big as the network lets through, and many long ones: the panel lays out only
// the bounded part and says what it left out.
TEST(ContextBubbleTextTest, HugeAnswersAreCutToTheBoundWithANote) {
  using Shown = ContextBubbleView::ShownMessage;
  const auto message = [](const QString& text) {
    FennowChatMessage m;
    m.role = FennowChatMessage::Role::assistant;
    m.text = text;
    return m;
  };
  qsizetype hidden = -1;
  // A cut never splits a character: the emoji straddles the bound.
  const QString huge =
      QString(ContextBubbleView::shownMessageLength - 1, 'x') + QStringLiteral("😀") + QString(1024 * 1024, 'y');
  QList<Shown> shown = ContextBubbleView::shownMessages({message("short"), message(huge)}, &hidden);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(shown[0].text, "short");
  EXPECT_EQ(shown[0].hiddenLength, 0);
  EXPECT_LE(shown[1].text.size(), ContextBubbleView::shownMessageLength);
  EXPECT_FALSE(shown[1].text.back().isHighSurrogate());
  EXPECT_EQ(shown[1].text.size() + shown[1].hiddenLength, huge.size());

  QList<FennowChatMessage> many;
  for (int i = 0; i < 40; ++i) many.append(message(QString(3000, QChar('a' + i % 26))));
  shown = ContextBubbleView::shownMessages(many, &hidden);
  qsizetype total = 0;
  for (const Shown& s : shown) total += s.text.size();
  EXPECT_LE(total, ContextBubbleView::shownTranscriptLength);
  EXPECT_EQ(hidden + shown.size(), 40);
  EXPECT_EQ(shown.last().text, many.last().text);

  // In the panel.
  ChatPanelRig rig;
  rig.converse("tell me everything", huge);
  ASSERT_EQ(rig.view.shownState(), State::response);
  QLabel* cut = labelNamed(rig.view, "cutNote");
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->text().endsWith(QStringLiteral("more characters are not shown here. Save as note keeps all of it.")))
      << cut->text().toStdString();
  // Copying the answer still gives all of it.
  rig.view.findChild<ChatPanelButton*>("copyLastResponse")->click();
  EXPECT_EQ(rig.copied.last().size(), huge.size());
  for (int i = 0; i < 6; ++i) rig.converse(QStringLiteral("more"), QString(5000, 'z'));
  EXPECT_NE(labelNamed(rig.view, "earlierMessagesNote"), nullptr);
}

TEST(ChatMarkdownTest, DeeplyNestedMarkupStaysShallowAndKeepsItsText) {
  QString nested;
  for (int i = 0; i < 5000; ++i) nested += QStringLiteral("[");
  nested += QStringLiteral("x");
  for (int i = 0; i < 5000; ++i) nested += QStringLiteral("](https://e.com)");
  const QString html = ChatMarkdown::toRichText(nested);
  QTextDocument document;
  document.setHtml(html);
  EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("x")));
  EXPECT_LE(html.count(QStringLiteral("<a ")), 8);

  const QString stars = QStringLiteral("**a ").repeated(20) + QStringLiteral("b") + QStringLiteral("**").repeated(20);
  document.setHtml(ChatMarkdown::toRichText(stars));
  EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("b")));
}

// Everything in the panel that came from the user, a window or a server reads as the text it
// is; only the app's own rendering of an answer's Markdown is markup.
TEST(ContextBubbleTextTest, UserAndWindowTextIsNeverReadAsMarkup) {
  const QString command = QStringLiteral("<b>summarise</b> &amp; <i>this</i>");
  const QString context = QStringLiteral("<h1>Report</h1>\nhttps://e.com/<b>x</b>\n<img src=x> rows");
  ChatPanelRig rig;
  rig.view.show();
  rig.review(command, context, {QStringLiteral("<u>Firefox</u>")});
  rig.view.showNotice({QStringLiteral("Added to Trello"), QStringLiteral("“<b>milk</b>”"), false});
  QStringList shownTexts;
  for (const QLabel* label : rig.view.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;  // symbols
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    shownTexts.append(label->text());
  }
  for (const QString& literal : {command, QStringLiteral("<u>Firefox</u>"), QStringLiteral("“<b>milk</b>”")}) {
    EXPECT_TRUE(shownTexts.contains(literal)) << literal.toStdString();
  }
  EXPECT_TRUE(shownTexts.join('\n').contains(QStringLiteral("<h1>Report</h1>")));

  rig.view.sendBundle(command, context);
  rig.converse(command, QStringLiteral("<b>raw</b> and **styled** <script>x</script>"));
  for (const QLabel* label : rig.view.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    if (label->accessibleName() != QStringLiteral("Answer")) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      continue;
    }
    QTextDocument document;
    document.setHtml(label->text());
    EXPECT_EQ(document.toPlainText(), QStringLiteral("<b>raw</b> and styled <script>x</script>"));
  }
}

}  // namespace
