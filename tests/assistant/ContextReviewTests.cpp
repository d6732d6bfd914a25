#include <gtest/gtest.h>

#include <QLabel>

#include "ChatPanelRig.h"
#include "assistant/ChatPanelButton.h"
#include "assistant/FlowLayout.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using Chip = ContextBubbleView::ContextChip;

TEST(FlowLayoutTest, ItemsWrapOnlyWhenTheyWouldPassTheWidth) {
  struct Case {
    const char* name;
    qreal width;
    QList<QSizeF> sizes;
    QList<QPointF> positions;
    QSizeF size;
  };
  const QSizeF chip(50, 20);
  const std::vector<Case> cases = {
      {"nothing", 100, {}, {}, QSizeF(0, 0)},
      {"open width: one row", FlowLayout::unbounded, {chip, chip, chip}, {{0, 0}, {56, 0}, {112, 0}}, QSizeF(168, 20)},
      {"width 0: a row each", 0, {chip, chip, chip}, {{0, 0}, {0, 26}, {0, 52}}, QSizeF(56, 72)},
      {"the third wraps in 112", 112, {chip, chip, chip}, {{0, 0}, {56, 0}, {0, 26}}, QSizeF(112, 46)},
      {"ending exactly at the width stays", 106, {chip, chip}, {{0, 0}, {56, 0}}, QSizeF(112, 20)},
      {"too wide alone on its row", 100, {chip, QSizeF(150, 30), chip}, {{0, 0}, {0, 26}, {0, 62}}, QSizeF(156, 82)},
      {"the row is as high as its tallest",
       200,
       {QSizeF(40, 10), QSizeF(40, 30), QSizeF(150, 10)},
       {{0, 0}, {46, 0}, {0, 36}},
       QSizeF(156, 46)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlowLayout::Arrangement arrangement = FlowLayout::arrange(c.width, c.sizes, 6);
    EXPECT_EQ(arrangement.positions, c.positions);
    EXPECT_EQ(arrangement.size, c.size);
  }
}

TEST(FlowLayoutTest, PlacesItsWidgetsWhereTheArrangementSays) {
  QWidget row;
  auto* flow = new FlowLayout(6, &row);
  QList<QWidget*> chips;
  for (int i = 0; i < 3; ++i) {
    auto* chip = new QWidget();
    chip->setFixedSize(50, 20);
    flow->addWidget(chip);
    chips.append(chip);
  }
  EXPECT_EQ(flow->heightForWidth(112), 46);
  flow->setGeometry(QRect(10, 5, 112, 46));
  EXPECT_EQ(chips[1]->geometry(), QRect(66, 5, 50, 20));
  EXPECT_EQ(chips[2]->geometry(), QRect(10, 31, 50, 20));
}

TEST(ContextReviewTest, ChipsNameTheCapturedApplicationAndTheFirstLink) {
  const QString longLine = QString("https://example.com/") + QString("x").repeated(80);
  struct Case {
    const char* name;
    QStringList appNames;
    QString context;
    QList<Chip> chips;
  };
  const Chip firefox{"app", "app", "💻", "Firefox"};
  const std::vector<Case> cases = {
      {"app and link",
       {"Firefox"},
       "Title\nhttps://example.com/a\nmore",
       {firefox, {"url", "url", "🔗", "https://example.com/a"}}},
      {"only link lines", {}, "https://a.example\nhttp://b.example", {{"url", "url", "🔗", "https://a.example"}}},
      {"a link is trimmed and cut to 40 characters",
       {},
       "  " + longLine + "\t",
       {{"url", "url", "🔗", longLine.left(40)}}},
      {"www. and .com/ count", {}, "a\nsee www.example.org", {{"url", "url", "🔗", "see www.example.org"}}},
      {"a link on the sixth line is not looked at", {}, "1\n2\n3\n4\n5\nhttps://late.example", {}},
      {"matching is case-sensitive", {}, "HTTPS://SHOUT.EXAMPLE", {}},
      {"several applications", {"Firefox", "Terminal", "Firefox"}, "text", {{"app", "app", "💻", "Firefox, Terminal"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPanelRig rig;
    rig.review("cmd", c.context, c.appNames);
    EXPECT_EQ(rig.view.contextChips(c.context), c.chips);
  }
}

TEST(ContextReviewTest, TheApplicationChipIsTheCapturedOneNotTheOneInFront) {
  ChatPanelRig rig;
  rig.session.setIsRecording(true);
  rig.session.setCapturedAppNames({"Files", "Firefox"});
  // Files gave a screenshot but no text: the context came from Firefox.
  rig.session.setCapturedWindows(
      {{"Files", QImage(4, 4, QImage::Format_RGB32), std::nullopt}, {"Firefox", std::nullopt, QString("page text")}});
  EXPECT_EQ(rig.view.capturedApplicationName(), "Firefox");
  rig.session.setCapturedWindows({});
  EXPECT_EQ(rig.view.capturedApplicationName(), "Files, Firefox");
  rig.session.setCapturedAppNames({});
  EXPECT_TRUE(rig.view.contextChips("plain").isEmpty());
}

TEST(ContextReviewTest, ThePreviewKeepsTheFirstEightNonEmptyLinesWithoutLinks) {
  EXPECT_EQ(ContextBubbleView::contextPreviewText("https://only.example\nhttp://links"), "");
  EXPECT_EQ(ContextBubbleView::contextPreviewText("  a \n\nhttps://x\nwww.example.org\nshop.com/cart\r\nb"),
            "a\nwww.example.org\nshop.com/cart\nb");
  EXPECT_EQ(ContextBubbleView::contextPreviewText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"), "1\n2\n3\n4\n5\n6\n7\n8");
  EXPECT_EQ(ContextBubbleView::contextPreviewText("1\n2\n3\n4\n5\nhttp://late\nwww.late.example"),
            "1\n2\n3\n4\n5\nwww.late.example");
}

TEST(ContextReviewTest, ThumbnailsAreLabelledByPositionWhileNamesLast) {
  for (const auto& [shots, names, labelled] : std::vector<std::tuple<int, QStringList, QStringList>>{
           {3, {"A", "B"}, {"A", "B"}}, {2, {"A", "B", "C"}, {"A", "B"}}}) {
    ChatPanelRig rig;
    rig.session.setIsRecording(true);
    rig.session.setCapturedScreenshots(QList<QImage>(shots, QImage(40, 25, QImage::Format_RGB32)));
    rig.session.setCapturedAppNames(names);
    rig.session.setIsRecording(false);
    rig.session.setCapturedCommand(QString("cmd"));
    rig.session.setCapturedScreenContext(QString("text"));
    rig.session.setIsReviewingContext(true);
    rig.settle();
    QWidget* strip = rig.view.findChild<QWidget*>("screenshotStrip");
    ASSERT_NE(strip, nullptr);
    QStringList shown;
    for (QLabel* label : strip->findChildren<QLabel*>()) shown.append(label->text());
    EXPECT_EQ(shown, labelled);
  }
}

TEST(ContextReviewTest, ARemovedChipTakesItsContextOutOfWhatIsSentCopiedAndCarded) {
  const QString context = "Report\nhttps://docs.example.com/r\nRevenue up";
  {
    ChatPanelRig rig;
    rig.review("ask", context, {"Firefox"});
    rig.view.findChild<ChatPanelButton*>("remove-url")->click();
    EXPECT_EQ(rig.view.findChild<QWidget*>("chip-url"), nullptr);
    EXPECT_NE(rig.view.findChild<QWidget*>("chip-app"), nullptr);
    EXPECT_EQ(rig.view.findChild<QLabel*>("contextPreview")->text(), "Report\nRevenue up");
    rig.view.findChild<ChatPanelButton*>("action-0")->click();
    EXPECT_EQ(rig.sent, (QList<ChatPanelRig::Bundle>{{"ask", QString("Report\nRevenue up")}}));
  }
  {
    ChatPanelRig rig;
    rig.review("copy", context, {"Firefox"});
    rig.view.removeContextChip("app");
    rig.view.copyBundle("copy", context);
    EXPECT_EQ(rig.copied, QStringList{"**Command:** copy"});
  }
  {
    ChatPanelRig rig;
    rig.view.setTrelloConfigured(true);
    rig.review("card", context, {"Firefox"});
    rig.view.removeContextChip("url");
    rig.view.removeContextChip("app");
    // Every chip gone: the row stays, empty.
    QWidget* row = rig.view.findChild<QWidget*>("contextChips");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->layout()->heightForWidth(340), 0);
    rig.view.sendBundleToTrello("card", context);
    EXPECT_EQ(rig.trello, (QList<ChatPanelRig::Bundle>{{"card", std::nullopt}}));
  }
}

TEST(ContextReviewTest, RemovalsLastForTheirBundleOnly) {
  ChatPanelRig rig;
  rig.review("one", "https://a.example\ntext", {"Firefox"});
  rig.view.removeContextChip("url");
  // Hidden and shown again, the same review keeps the removal.
  rig.view.show();
  rig.view.hide();
  rig.view.show();
  EXPECT_EQ(rig.view.findChild<QWidget*>("chip-url"), nullptr);
  // The next recording's bundle starts whole.
  rig.review("two", "https://b.example\ntext", {"Firefox"});
  EXPECT_TRUE(rig.view.removedContextKeys().isEmpty());
  EXPECT_NE(rig.view.findChild<QWidget*>("chip-url"), nullptr);
  EXPECT_EQ(rig.view.bundleContext(QString("https://b.example\ntext")), QString("https://b.example\ntext"));
}

}  // namespace
