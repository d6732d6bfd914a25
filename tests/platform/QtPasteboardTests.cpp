// The words as HTML, read back the way rich fields read it: Qt's reader (a QTextEdit), and a reader
// that collapses white space, as office suites and browsers do outside pre-formatted text.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "platform/linux/QtPasteboard.h"

namespace wendril {
namespace {

QString readBack(const QByteArray& html) {
  QTextDocument document;
  document.setHtml(QString::fromUtf8(html));
  return document.toPlainText();
}

TEST(QtPasteboardHtmlTest, TheWordsAsHtmlKeepTheirLinesTabsAndSpaces) {
  struct Case {
    const char* name;
    QString text;
    QString collapsed;  // what a reader that collapses white space gets: a tab is one space there
  };
  const QList<Case> cases = {
      {"lines and a blank line", "line1\n\nline2\nline3", "line1\n\nline2\nline3"},
      {"a tab", "line1\ttab", "line1 tab"},
      {"runs of spaces at the start, inside and at the end", " hello world.  Second   line  end. ",
       " hello world.  Second   line  end. "},
      {"spaces around a line break", "a  \n  b", "a  \n  b"},
      {"markup characters stay text", "<b>x</b> & \"y\" > z", "<b>x</b> & \"y\" > z"},
      {"one space between words", "one two", "one two"},
      {"beyond Latin-1", "naïve — 日本語", "naïve — 日本語"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray html = QtPasteboard::htmlOf(c.text);
    EXPECT_EQ(readBack(html), c.text);
    QByteArray normal = html;
    normal.replace("white-space:pre-wrap", "");
    EXPECT_EQ(readBack(normal), c.collapsed);
  }
}

// Where the words may wrap: a long dictation keeps plain spaces between its words.
TEST(QtPasteboardHtmlTest, SingleSpacesStayBreakable) {
  const QString html = QString::fromUtf8(QtPasteboard::htmlOf(QStringLiteral("a b c  d")));
  EXPECT_TRUE(html.contains(QStringLiteral("a b c"))) << html.toStdString();
  EXPECT_EQ(html.count(QStringLiteral("&nbsp;")), 1) << html.toStdString();
}

}  // namespace
}  // namespace wendril
