// The paste keystroke and the keys the user holds: the app's own chord (the next dictation's) holds
// it until let go, however long; keys held by something else give it up after the short wait,
// with a log line naming them. Keys are pressed for real through XTest. Run under
// tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/Await.h"
#include "support/X11TestDesktop.h"

namespace wendril {
namespace {

using Result = KeyboardSynthesizer::KeystrokeResult;
using Keystroke = KeyboardSynthesizer::PasteKeystroke;

// Right Super + Right Alt (the push-to-talk chord), and Left Shift, as the test server's keymap has them.
const QList<unsigned int> chordKeys = {134, 108};
const QList<unsigned int> shiftKey = {50};

TEST(XTestKeyboardSynthesizerTest, TheAppsOwnChordHoldsTheKeystrokeUntilLetGoForeignKeysGiveItUpAndAreNamed) {
  struct Case {
    const char* name;
    QList<unsigned int> held;
    bool ownChord;
    Result result;
    const char* logged;  // in the line of a keystroke given up; none when nothing is logged
  };
  const std::vector<Case> cases = {
      {"the app's own chord, held past the short wait", chordKeys, true, Result::posted, nullptr},
      {"a modifier held by something else", shiftKey, false, Result::modifiersHeld, "Shift_L stayed held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XTestKeyboardSynthesizer keyboard;
    ASSERT_TRUE(keyboard.canPostPasteKeystroke(Keystroke::controlV));
    keyboard.modifierReleaseTimeoutMs = 50;
    int asked = 0;
    keyboard.ownChordHeld = [&] {
      ++asked;
      return c.ownChord;
    };
    QStringList log;
    keyboard.debugLogger = [&](DebugLogCategory, const QString& line) { log.append(line); };

    test::pressKeys(c.held, true);
    bool released = false;
    std::optional<Result> result;
    std::optional<bool> releasedBeforeResult;
    keyboard.postPasteKeystroke(Keystroke::controlV, [&](Result r) {
      result = r;
      releasedBeforeResult = released;
    });
    // Looked at many times over: well past the short wait (its polls come 10 ms apart at the most often).
    const bool waitedLong = test::spinUntil([&] { return asked >= 30 || result.has_value(); }, 30000);
    const std::optional<Result> beforeRelease = result;
    test::pressKeys(c.held, false);
    released = true;
    ASSERT_TRUE(waitedLong);
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(result, std::optional(c.result));
    if (c.result == Result::posted) {
      EXPECT_EQ(beforeRelease, std::nullopt) << "nothing ends while the chord is held";
      EXPECT_EQ(releasedBeforeResult, std::optional(true)) << "the keystroke goes once the chord is let go";
      EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    } else {
      ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
      EXPECT_TRUE(log.first().contains(QLatin1String(c.logged))) << log.first().toStdString();
    }
  }
}

// Held past the bound a chord may hold it, even the app's own chord gives the keystroke up, and
// says it was its own.
TEST(XTestKeyboardSynthesizerTest, TheAppsOwnChordHoldsItNoLongerThanItsBound) {
  XTestKeyboardSynthesizer keyboard;
  keyboard.modifierReleaseTimeoutMs = 10;
  keyboard.ownChordHoldBound = 50;
  keyboard.ownChordHeld = [] { return true; };
  QStringList log;
  keyboard.debugLogger = [&log](DebugLogCategory, const QString& line) { log.append(line); };
  test::pressKeys(chordKeys, true);
  std::optional<Result> result;
  keyboard.postPasteKeystroke(Keystroke::controlV, [&](Result r) { result = r; });
  const bool ended = test::spinUntil([&] { return result.has_value(); }, 30000);
  test::pressKeys(chordKeys, false);
  ASSERT_TRUE(ended);
  EXPECT_EQ(result, std::optional(Result::chordHeld));
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log.first().contains(QStringLiteral("Wendril's own chord"))) << log.first().toStdString();
}

}  // namespace
}  // namespace wendril
