#include <gtest/gtest.h>

#include "core/PlainText.h"
#include "support/QtPrinters.h"

using namespace wendril;

// What a model gives reaches the user's windows only as text: a terminal would run a sequence, a
// CR ends its line and runs what follows, and an override shows other words than those sent.
TEST(PlainText, ATranscriptKeepsItsWordsAndLosesEverythingATerminalWouldRun) {
  const struct {
    const char* name;
    QString given;
    QString kept;
  } cases[] = {
      {"words, line breaks and tabs", QStringLiteral("Dear Sam,\n\n\tmilk"), QStringLiteral("Dear Sam,\n\n\tmilk")},
      {"a title set, the screen cleared, a colour",
       QStringLiteral("\x1b]0;owned\x07\x1b[2J\x1b[31mbuy oats\x1b[0m"), QStringLiteral("buy oats")},
      {"a title set ended by ST", QStringLiteral("a\x1b]2;x\x1b\\b"), QStringLiteral("ab")},
      {"an escape left open", QStringLiteral("a\x1b]0;and the rest"), QStringLiteral("a0;and the rest")},
      {"CR, BEL, backspace, DEL", QStringLiteral("rm\r\x07\x08 -rf\x7f"), QStringLiteral("rm -rf")},
      {"C1 controls and a C1 CSI", QStringLiteral("a\u0085b\u009b1mc"), QStringLiteral("abc")},
      {"overrides and isolates", QStringLiteral("\u202etxt.exe\u202c \u2066x\u2069"), QStringLiteral("txt.exe x")},
      {"a byte-order mark", QStringLiteral("\ufeffhello"), QStringLiteral("hello")},
      {"a NUL", QString::fromUtf16(u"buy\u0000 oats", 9), QStringLiteral("buy oats")},
      {"all of them at once, as a model gave them",
       QString::fromUtf16(u"\x1b]0;owned\x07\x1b[2Jbuy oats\r\n\x07" u"and \u202emilk\u202c\u0000.", 37),
       QStringLiteral("buy oats\nand milk.")},
      {"other scripts and emoji", QStringLiteral("שלום 👋 naïve"), QStringLiteral("שלום 👋 naïve")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plainTranscriptText(c.given), c.kept);
  }
}
