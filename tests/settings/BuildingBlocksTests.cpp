#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "settings/BorderedTextEditor.h"
#include "settings/CorrectionsEditor.h"
#include "settings/PermissionStatusRow.h"
#include "settings/ReadOnlyTextPane.h"
#include "settings/SettingsCard.h"

using namespace wendril;

TEST(BuildingBlocksTest, TextBoxesGrowTwentyPerLineBetweenTheirBounds) {
  const struct {
    const char* name;
    QString text;
    double minimum, maximum, height;
  } cases[] = {
      {"empty text counts one line", QString(), 0, 1000, 48},
      {"empty text in a corrections editor", QString(), 96, 160, 96},
      {"six lines", QStringLiteral("a\nb\nc\nd\ne\nf"), 0, 1000, 148},
      {"seven lines hit the editor's maximum", QStringLiteral("a\nb\nc\nd\ne\nf\ng"), 96, 160, 160},
      {"a trailing line feed adds a line", QStringLiteral("a\n"), 0, 1000, 68},
      {"a long line is one line", QString(500, u'x'), 96, 160, 96},
      {"the maximum wins over a larger minimum", QString(), 200, 100, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BorderedTextEditor::heightRule(c.text, c.minimum, c.maximum), c.height) << c.name;
  }
}

TEST(BuildingBlocksTest, TheEditorFollowsItsTextAsTheUserTypes) {
  CorrectionsEditor editor(QStringLiteral("Preferred spellings"), QString(), QStringLiteral("One per line."));
  QPlainTextEdit* edit = editor.editor()->editor();
  EXPECT_EQ(edit->height(), 96);
  QString seen;
  QObject::connect(editor.editor(), &BorderedTextEditor::textChanged, [&](const QString& text) { seen = text; });
  editor.editor()->setText(QStringLiteral("1\n2\n3\n4\n5\n6"));
  EXPECT_EQ(edit->height(), 148);
  EXPECT_EQ(seen, QStringLiteral("1\n2\n3\n4\n5\n6"));
  editor.editor()->setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
  EXPECT_EQ(edit->height(), 160);

  ReadOnlyTextPane pane(QStringLiteral("one\ntwo"), 60, 200, true);
  EXPECT_TRUE(pane.label()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST(BuildingBlocksTest, TheReadOnlyPaneShowsWindowTextAsWrittenEvenWhenItLooksLikeMarkup) {
  // Text read from another window or spoken into a transcript.
  const QString text = QStringLiteral("<h1>Title</h1>\n<a href=\"x\">link</a> &amp; <b>bold</b>");
  ReadOnlyTextPane pane(text, 52, 110, false);
  EXPECT_EQ(pane.label()->text(), text);
  EXPECT_EQ(pane.label()->textFormat(), Qt::PlainText);
}

TEST(BuildingBlocksTest, APermissionRowLosesItsGrantButtonOnceGranted) {
  int asked = 0;
  PermissionStatusRow row(QStringLiteral("Accessibility"), false, [&] { ++asked; });
  EXPECT_FALSE(row.grantButton()->isHidden());
  row.grantButton()->click();
  EXPECT_EQ(asked, 1);
  row.setGranted(true);
  EXPECT_TRUE(row.grantButton()->isHidden());

  SettingsCard card(QStringLiteral("Test dictation"));
  EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("cardTitle"))->text(), QStringLiteral("TEST DICTATION"));
}
