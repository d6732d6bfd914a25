/*
 * Builds single rows straight from an entry, with no store or list around them, and checks what
 * they show. The tests set the hovered, copied and expanded states or click buttons, then read
 * back texts, icons and callback counts. The copy and delete buttons are null on a row neither
 * hovered nor copied, so a state is set before they are used. The static isExpandable() and
 * preview() are checked directly as well.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "history/CopyHistoryRow.h"
#include "history/RowActionButton.h"

using namespace wendril;

namespace {

CopyHistoryEntry entryWith(const QString& text, CopyHistoryEntryType type = CopyHistoryEntryType::voice) {
  return {QUuid::createUuid(), type, text, QDateTime::currentDateTimeUtc()};
}

TEST(CopyHistoryRowTest, ExpandsTextsLongerThanSixtyCharactersOrOfSeveralLines) {
  const QString accented = QString("e\u0301").repeated(60);  // 120 code units, 60 characters
  // Each family is three emoji of two code units plus two joiners: 8 units that read as one
  // character, so 61 of them are one character over the limit. The accented case is the one that
  // fails if code units are counted, 120 instead of 60.
  const QString family = QString("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(61);
  const QList<std::tuple<const char*, QString, bool>> cases = {
      {"exactly 60", QString(60, 'x'), false},  {"61", QString(61, 'x'), true},
      {"short with a line feed", "a\nb", true}, {"60 accented letters", accented, false},
      {"61 emoji families", family, true},
  };
  for (const auto& [name, text, expandable] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CopyHistoryRow::isExpandable(text), expandable);
    CopyHistoryRow row(entryWith(text), false, {}, {});
    // Read before the row is hovered: the width set aside for the buttons already depends on
    // whether the text can expand.
    EXPECT_EQ(row.actionsWidth(), expandable ? 100 : 66);
    row.setHovered(true);
    EXPECT_EQ(row.expandButton() != nullptr, expandable);
    EXPECT_TRUE(row.copyButton());
    EXPECT_TRUE(row.deleteButton());
  }
}

TEST(CopyHistoryRowTest, ShowsTheFirstLineUntilExpandedAndCollapsesBothWays) {
  CopyHistoryRow row(entryWith("first line\nsecond line\nthird"), false, {}, {});
  row.resize(500, 60);
  EXPECT_EQ(row.visibleText(), "first line");
  // The row itself is never shown, so isVisible() would be false in either state; isVisibleTo()
  // tells whether the button would appear along with the row.
  EXPECT_FALSE(row.showLessButton()->isVisibleTo(&row));

  row.setHovered(true);
  ASSERT_TRUE(row.expandButton());
  EXPECT_EQ(row.expandButton()->icon(), "arrow.up.left.and.arrow.down.right");
  EXPECT_EQ(row.expandButton()->help(), "Expand");
  row.expandButton()->click();
  EXPECT_TRUE(row.isExpanded());
  EXPECT_EQ(row.visibleText(), "first line\nsecond line\nthird");
  EXPECT_TRUE(row.showLessButton()->isVisibleTo(&row));
  EXPECT_EQ(row.expandButton()->icon(), "chevron.up");
  EXPECT_EQ(row.expandButton()->help(), "Collapse");

  row.showLessButton()->click();
  EXPECT_FALSE(row.isExpanded());
  // The row is still hovered, so the expand button is there; the first click opens the row and the
  // second closes it.
  row.expandButton()->click();
  row.expandButton()->click();
  EXPECT_FALSE(row.isExpanded());
  EXPECT_EQ(row.visibleText(), "first line");
}

TEST(CopyHistoryRowTest, ButtonsShowWhileHoveredOrCopied) {
  int copies = 0;
  int deletes = 0;
  CopyHistoryRow row(
      entryWith("text"), false, [&] { ++copies; }, [&] { ++deletes; });
  EXPECT_FALSE(row.copyButton());
  EXPECT_FALSE(row.deleteButton());

  row.setCopied(true);
  ASSERT_TRUE(row.copyButton()) << "a just-copied row shows its mark without the pointer";
  EXPECT_EQ(row.copyButton()->icon(), "checkmark");
  EXPECT_TRUE(row.copyButton()->tint().has_value());
  EXPECT_EQ(row.copyButton()->help(), "Copy to clipboard");
  // The row is not hovered here, so the clicks also show that both buttons work while it is merely
  // marked as copied.
  row.copyButton()->click();
  row.deleteButton()->click();
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(row.deleteButton()->icon(), "trash");
  EXPECT_EQ(row.deleteButton()->help(), "Delete");

  row.setCopied(false);
  EXPECT_FALSE(row.copyButton());
  row.setHovered(true);
  ASSERT_TRUE(row.copyButton());
  EXPECT_EQ(row.copyButton()->icon(), "doc.on.doc");
  EXPECT_FALSE(row.copyButton()->tint().has_value());
}

TEST(CopyHistoryRowTest, WhatARowShowsIsBoundedHoweverLongTheText) {
  const QString pair = QString::fromUtf16(u"\U0001F600");
  struct Case {
    const char* name;
    QString text;
    QString firstLine;
    int expandedLength;  // of the expanded text, with the ellipsis when it was cut
    bool cut;
  };
  const QString manyLines = QString("line\n").repeated(CopyHistoryRow::expandedLines + 5);
  // In the third case the last line feed kept gives way to the ellipsis: with a limit of 10 lines,
  // 10 * 5 - 1 + 1 = 50. In the last case the character limit falls between the two halves of the
  // emoji, so the whole pair is left out and the text ends one unit sooner.
  const QList<Case> cases = {
      {"a few lines", "one\ntwo\nthree", "one", 13, false},
      {"one long line", QString(50000, 'x'), QString(CopyHistoryRow::firstLineCharacters, 'x'),
       CopyHistoryRow::expandedCharacters + 1, true},
      {"more lines than are shown", manyLines, "line", CopyHistoryRow::expandedLines * 5 - 1 + 1, true},
      {"a pair of surrogates at the cut", QString(CopyHistoryRow::expandedCharacters - 1, 'y') + pair + "tail",
       QString(CopyHistoryRow::firstLineCharacters, 'y'), CopyHistoryRow::expandedCharacters - 1 + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyHistoryRow::Preview preview = CopyHistoryRow::preview(c.text);
    EXPECT_TRUE(preview.expandable);
    EXPECT_EQ(preview.firstLine, c.firstLine);
    EXPECT_EQ(preview.expandedText.size(), c.expandedLength);
    EXPECT_EQ(preview.expandedText.endsWith(QChar(0x2026)), c.cut);
    // Looks at the last unit of the text itself, which sits before the ellipsis when there is one;
    // a high surrogate there would be half a character.
    EXPECT_FALSE(preview.expandedText.at(preview.expandedText.size() - (c.cut ? 2 : 1)).isHighSurrogate());
  }

  // Fifty megabytes on one line lay out like any long line.
  CopyHistoryRow row(entryWith(QString(50 * 1024 * 1024, 'z')), false, {}, {});
  row.resize(500, 60);
  EXPECT_LT(row.visibleText().size(), 100);
  row.setExpanded(true);
  EXPECT_EQ(row.visibleText().size(), CopyHistoryRow::expandedCharacters + 1);
}

TEST(CopyHistoryRowTest, LabelsTheKind) {
  const QList<std::pair<CopyHistoryEntryType, QString>> cases = {
      {CopyHistoryEntryType::voice, "Voice"},
      {CopyHistoryEntryType::clipboard, "Clipboard"},
      {CopyHistoryEntryType::file, "File"},
  };
  for (const auto& [type, label] : cases) {
    CopyHistoryRow row(entryWith("/tmp/x", type), false, {}, {});
    QStringList texts;
    // Searches the labels of the whole row, so the badge may sit anywhere in it; the entry's own
    // text, /tmp/x, equals none of the three names.
    for (QLabel* l : row.findChildren<QLabel*>()) texts.append(l->text());
    EXPECT_TRUE(texts.contains(label)) << texts.join('|').toStdString();
  }
}

}  // namespace
