// The paste through the real clipboard, XTest and AT-SPI, into a small Qt application of
// its own process. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"

namespace wendril {
namespace {

// The target application, driven line by line.
class TargetApp {
 public:
  TargetApp() {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).chopped(1));
    });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PASTE_TARGET_APP), QStringList());
  }
  ~TargetApp() {
    send("quit");
    if (!process.waitForFinished(3000)) process.kill();
    process.waitForFinished(3000);
  }
  void send(const char* command) {
    process.write(QByteArray(command) + '\n');
    process.waitForBytesWritten(1000);
  }
  // Waits (running the event loop, which serves our clipboard) for a line starting with `prefix`.
  bool waitFor(const QString& prefix, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      for (const QString& line : lines) {
        if (line.startsWith(prefix)) return true;
      }
      QTest::qWait(10);
    }
    return false;
  }
  // Every MIME format the target finds on the clipboard, as "FORMAT <type> <hex>" lines.
  QStringList dumpClipboard() {
    lines.clear();
    send("clip-dump");
    if (!waitFor(QStringLiteral("END"))) return {};
    return lines;
  }
  qint32 processID() const { return static_cast<qint32>(process.processId()); }

  QProcess process;
  QStringList lines;
};

// Passes everything through and notes who was served a dictated text.
class ReadRecordingPasteboard final : public Pasteboard {
 public:
  int itemCount() override { return inner.itemCount(); }
  QStringList types(int item) override { return inner.types(item); }
  std::optional<QByteArray> data(int item, const QString& type) override { return inner.data(item, type); }
  // Another process's clipboard is only ever read this way.
  void readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) override {
    inner.readContents(request, context, std::move(done));
  }
  bool writeString(const QString& text) override { return inner.writeString(text); }
  bool writeItems(const QList<PasteboardItem>& items) override { return inner.writeItems(items); }
  bool reofferItems(const QList<PasteboardItem>& items) override {
    ++restores;
    return inner.reofferItems(items);
  }
  bool holdsReoffer() override { return inner.holdsReoffer(); }
  std::optional<quint64> focusedClient() override { return inner.focusedClient(); }
  qint64 changeCount() override { return inner.changeCount(); }
  void setRequestHandler(RequestHandler handler) override {
    inner.setRequestHandler([this, handler](const PasteboardRequest& request) {
      std::optional<PasteboardAnswer> answer = handler ? handler(request) : std::nullopt;
      if (answer && request.kind == PasteboardRequest::Kind::text) servedTheText.push_back(request.processID);
      return answer;
    });
  }

  QtPasteboard inner;
  int restores = 0;  // the user's copy offered again
  std::vector<qint32> servedTheText;
};

class TextPasterX11Test : public ::testing::Test {
 protected:
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

  void SetUp() override {
    locator.timeLimit = 30;
    ASSERT_TRUE(target.waitFor(QStringLiteral("READY"))) << "the target window never got the focus";
    // Its tree reaches the accessibility bus a moment after the window shows.
    ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::pasteTarget; }, 60000))
        << "the focused line edit never showed on the accessibility bus";
  }

  bool menuBarPasteEnabled() {
    const qint32 processID = target.processID();
    return test::askAccessibility<bool>(
               accessibility, [processID](Accessibility& ax) { return TextPaster::menuBarPasteEnabled(ax, processID); })
        .value_or(false);
  }

  TargetApp target;
  // Answers from a target on a loaded test machine can take longer than on a desktop.
  AtSpiThread accessibility{3000};
  X11FrontmostApplication frontmost;
  XTestKeyboardSynthesizer keyboard;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
};

TEST_F(TextPasterX11Test, PastesIntoTheFocusedLineEditAndPutsTheClipboardBack) {
  target.send("clip-set");
  ASSERT_TRUE(target.waitFor(QStringLiteral("CLIP-SET")));

  const std::optional<RunningApplication> app = frontmost.frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processID, target.processID());
  const AXElement field = test::askFocusedElement(locator, app->processID);
  ASSERT_TRUE(field);
  EXPECT_EQ(test::askAccessibility<std::optional<QString>>(accessibility,
                                                           [field](Accessibility& ax) { return ax.role(field); })
                .value_or(std::nullopt),
            QStringLiteral("AXTextField"));

  ReadRecordingPasteboard pasteboard;
  TextPaster paster(pasteboard, Scheduler::main(), TextPaster::defaultSteps(locator, keyboard));
  std::vector<PasteSession> sessions;
  bool ended = false;
  paster.onPaste = [&](const PasteSession& session) { sessions.push_back(session); };
  paster.onPasteEnd = [&](quint64) { ended = true; };
  // The target has this long to read the text; a loaded test machine may need longer than a desktop.
  paster.readTimeout = 10;

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(paster.paste(QStringLiteral("dictated words")), TextPaster::Outcome::pasting);
  EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT dictated words")));
  std::printf("[ timing   ] paste() to text in a Qt line edit: %lld ms\n", static_cast<long long>(timer.elapsed()));
  ASSERT_TRUE(test::spinUntil([&] { return ended; }, 60000)) << "ended";
  EXPECT_EQ(pasteboard.servedTheText, std::vector<qint32>{target.processID()})
      << "the target, and nobody else, was served the text";

  ASSERT_EQ(sessions.size(), 1u);
  const PasteSession& session = sessions.front();
  EXPECT_EQ(session.pastedText, QStringLiteral("dictated words"));
  EXPECT_EQ(session.focusedElementText, QStringLiteral("dictated words"));
  EXPECT_TRUE(session.frontmostAppBundleIdentifier);
  ASSERT_TRUE(session.frontmostWindowFrame);
  ASSERT_TRUE(session.focusedElementFrame);
  EXPECT_TRUE(session.frontmostWindowFrame->contains(*session.focusedElementFrame));

  // What another application now finds on the clipboard: the earlier contents, byte for byte.
  // That application learns of the new owner from an X event of its own, which on a loaded
  // machine can come after our question: until then Qt hands it the format list of our pasted
  // text. So ask until it has caught up; a format the restore lost never shows up. These reads
  // are the target's own, so they get the words until its paste is done.
  QByteArray binary;
  for (int i = 0; i < 256; ++i) binary.append(static_cast<char>(i));
  const QStringList expected = {
      QStringLiteral("FORMAT text/plain ") + QByteArray("previous clipboard").toHex(),
      QStringLiteral("FORMAT text/html ") + QByteArray("<i>previous</i> clipboard").toHex(),
      QStringLiteral("FORMAT application/x-wendril-test ") + binary.toHex(),
  };
  QStringList dump;
  const bool whole = test::spinUntil(
      [&] {
        dump = target.dumpClipboard();
        return std::all_of(expected.cbegin(), expected.cend(),
                           [&](const QString& line) { return dump.contains(line); });
      },
      60000);
  EXPECT_TRUE(whole) << dump.join('\n').toStdString();
  // Offered again once, after the target had its text.
  EXPECT_EQ(pasteboard.restores, 1);
}

TEST_F(TextPasterX11Test, MenuBarPasteItemAndNonEditableFocus) {
  EXPECT_TRUE(menuBarPasteEnabled());

  target.send("focus-button");
  ASSERT_TRUE(target.waitFor(QStringLiteral("FOCUS button")));
  ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::notPasteTarget; }, 60000))
      << "the button never showed as the focus";

  target.send("disable-paste");
  ASSERT_TRUE(target.waitFor(QStringLiteral("PASTE disabled")));
  ASSERT_TRUE(test::spinUntil([&] { return !menuBarPasteEnabled(); }, 60000)) << "the Paste item stayed enabled";
}

}  // namespace
}  // namespace wendril
