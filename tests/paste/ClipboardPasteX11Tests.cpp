// The paste's copy of the clipboard against owners in processes of their own. Run under
// tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "paste/TextPaster.h"
#include "platform/linux/QtPasteboard.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/X11TestDesktop.h"

namespace wendril {
namespace {

using test::ClipboardOwnerProcess;

// The longest the main thread's event loop went without a turn while it ran.
class MainThreadStallProbe {
 public:
  MainThreadStallProbe() {
    sinceLastTurn.start();
    QObject::connect(&ticks, &QTimer::timeout, [this] {
      longest = std::max(longest, sinceLastTurn.elapsed());
      sinceLastTurn.restart();
    });
    ticks.start(10);
  }
  qint64 longestMs() const { return std::max(longest, sinceLastTurn.elapsed()); }

 private:
  QTimer ticks;
  QElapsedTimer sinceLastTurn;
  qint64 longest = 0;
};

// A paste whose keystroke goes nowhere: nothing reads the text, which waits on the clipboard
// once the read's time is up, until another program pastes it.
TextPaster::Steps pasteAtOnce() {
  TextPaster::Steps steps;
  steps.decide = [](std::function<void(TextPaster::Decision)> done) {
    done({true, TextPaster::Keystroke::controlV, {}});
  };
  steps.preparePasteKeystroke = [](TextPaster::Keystroke) {
    return TextPaster::PasteKeystrokePoster([](std::function<void(KeyboardSynthesizer::KeystrokeResult)> done) {
      done(KeyboardSynthesizer::KeystrokeResult::posted);
    });
  };
  return steps;
}

PasteboardContents readWhole(QtPasteboard& pasteboard) {
  PasteboardReadRequest everything;
  everything.allTypes = true;
  std::optional<PasteboardContents> read;
  pasteboard.readContents(everything, nullptr, [&](const PasteboardContents& contents) { read = contents; });
  EXPECT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";
  return read.value_or(PasteboardContents{});
}

// The clipboard changes owner while the paste reads it. The new owner is read as the first one
// was, off the main thread, and only then does the paste put its words on the clipboard.
TEST(ClipboardPasteX11Test, AnOwnerChangeDuringThePastesReadNeverHoldsTheMainThread) {
  QtPasteboard pasteboard;
  // An owner asked synchronously would hold the main thread this long for its text.
  const int answerMs = 20000;
  pasteboard.setReadTimeouts(answerMs, 3 * answerMs);
  const qint64 initial = pasteboard.changeCount();
  ClipboardOwnerProcess first(QStringLiteral(CLIPBOARD_OWNER), {QStringLiteral("text/plain=@silent:first copy")});
  ASSERT_TRUE(first.ready);
  ASSERT_TRUE(test::spinUntil([&] { return pasteboard.changeCount() != initial; }));

  // The decision comes once the test has seen what the clipboard offers meanwhile.
  TextPaster::Steps steps = pasteAtOnce();
  std::function<void(TextPaster::Decision)> decide;
  steps.decide = [&decide](std::function<void(TextPaster::Decision)> done) { decide = std::move(done); };
  TextPaster paster(pasteboard, Scheduler::main(), steps);
  paster.readTimeout = 0.2;
  bool ended = false;
  paster.onPasteEnd = [&](quint64) { ended = true; };
  ASSERT_EQ(paster.paste(QStringLiteral("dictated words")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(first.holdsARequest());

  const qint64 beforeChange = pasteboard.changeCount();
  ClipboardOwnerProcess second(QStringLiteral(CLIPBOARD_OWNER), {QStringLiteral("text/plain=@silent:second copy"),
                                                                 QStringLiteral("text/html=<b>second copy</b>")});
  ASSERT_TRUE(second.ready);
  ASSERT_TRUE(test::spinUntil([&] { return pasteboard.changeCount() != beforeChange; }));

  MainThreadStallProbe probe;
  ASSERT_TRUE(first.answer());
  ASSERT_TRUE(second.holdsARequest()) << "the new owner was never asked";
  // While the paste waits for the new owner's text, the clipboard is still the new owner's: another
  // program gets its HTML from it.
  EXPECT_EQ(test::pasteInAnotherProcess("clipboard", "text/html"), QByteArray("<b>second copy</b>"));
  ASSERT_TRUE(second.answer());
  // The words wait for where they go; until the paste has the clipboard, a read gets the second
  // owner's copy, from the owner itself.
  PasteboardContents shown = readWhole(pasteboard);
  EXPECT_EQ(shown.bytes(QStringLiteral("text/plain")), QByteArray("second copy"));
  EXPECT_EQ(shown.bytes(QStringLiteral("text/html")), QByteArray("<b>second copy</b>"));
  ASSERT_TRUE(decide);
  decide({true, TextPaster::Keystroke::controlV, {}});
  EXPECT_TRUE(test::spinUntil([&] {
    shown = readWhole(pasteboard);
    if (shown.bytes(QStringLiteral("text/plain")) == QByteArray("second copy")) {
      EXPECT_EQ(shown.bytes(QStringLiteral("text/html")), QByteArray("<b>second copy</b>"));
    }
    return shown.bytes(QStringLiteral("text/plain")) == QByteArray("dictated words");
  }));
  EXPECT_EQ(shown.bytes(QStringLiteral("text/plain")), QByteArray("dictated words"));
  ASSERT_TRUE(test::spinUntil([&] { return ended; }, 60000));
  EXPECT_LT(probe.longestMs(), answerMs / 2) << "the main thread waited for an owner";

  // Without a window manager nobody has the focus the server could name: the text is there for
  // whoever pastes.
  EXPECT_EQ(test::pasteInAnotherProcess(), QByteArray("dictated words"));
}

}  // namespace
}  // namespace wendril
