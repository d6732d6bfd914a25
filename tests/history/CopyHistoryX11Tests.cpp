// The copy history over the real clipboard: owners in processes of their own that answer, refuse,
// take their time or never answer, and long texts sent piece by piece.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include "history/CopyHistoryStore.h"
#include "paste/TextPaster.h"
#include "platform/linux/QtPasteboard.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/ScopedDataDir.h"
#include "support/X11TestDesktop.h"

using namespace wendril;

namespace {

// Another process owns the clipboard with the given formats until the test ends.
class ClipboardOwner : public wendril::test::ClipboardOwnerProcess {
 public:
  explicit ClipboardOwner(const QStringList& arguments)
      : ClipboardOwnerProcess(QStringLiteral(CLIPBOARD_OWNER), arguments) {}
};

class CopyHistoryX11Test : public testing::Test {
 protected:
  CopyHistoryX11Test() {
    // Generous for an owner that answers on a loaded machine; each silent one costs this once.
    pasteboard.setReadTimeouts(1000, 10000);
    another.setReadTimeouts(1000, 10000);
    QObject::connect(&store, &CopyHistoryStore::pasteboardChecked, [this] { ++answers; });
  }

  // Waits for this process to hear of a change, then takes one look and waits for its answer.
  // The look asks the X server, which already names the new owner: "within one poll".
  void pollOnce() {
    ASSERT_TRUE(wendril::test::spinUntil([&] { return pasteboard.changeCount() != store.clipboardChangeCount; }))
        << "the change never reached this process";
    const int before = answers;
    store.checkPasteboard();
    ASSERT_TRUE(wendril::test::spinUntil([&] { return answers > before; })) << "the look was never answered";
  }

  // The copy's text as another X client reads it, through a connection of its own. Not through
  // xclip: it goes as soon as it has the last piece of a long copy, and xsel, still finishing that
  // transfer, dies of the window gone, with its copy (so it does beside no app at all, on a busy
  // machine); this client keeps its windows while an owner may still write to them.
  std::optional<QByteArray> readInAnotherClient() {
    PasteboardReadRequest text;
    text.types = {QStringLiteral("text/plain")};
    text.maxBytes = 32 * 1024 * 1024;
    std::optional<PasteboardContents> read;
    another.readContents(text, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    EXPECT_TRUE(wendril::test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";
    return read ? read->bytes("text/plain") : std::nullopt;
  }

  // What the paster reads before a paste: everything the owner offers.
  PasteboardContents readWhole() {
    PasteboardReadRequest everything;
    everything.allTypes = true;
    std::optional<PasteboardContents> read;
    pasteboard.readContents(everything, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    EXPECT_TRUE(wendril::test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";
    return read.value_or(PasteboardContents{});
  }

  // Copies `text` with xclip and waits until the X server names it the owner: its child takes
  // the clipboard after the parent has gone, in its own time. Only xclip offers nothing but text.
  void copyWithXclip(const QByteArray& text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(xclip.waitForStarted(10000)) << "xclip is needed";
    xclip.write(text);
    xclip.closeWriteChannel();
    ASSERT_TRUE(xclip.waitForFinished(10000));
    ASSERT_TRUE(wendril::test::spinUntil([&] {
      std::optional<PasteboardContents> listed;
      pasteboard.readContents({}, nullptr, [&](const PasteboardContents& contents) { listed = contents; });
      return wendril::test::spinUntil([&] { return listed.has_value(); }) &&
             listed->types == QStringList{QStringLiteral("text/plain")};
    })) << "xclip never took the clipboard";
  }

  QStringList texts() const {
    QStringList result;
    for (const CopyHistoryEntry& entry : store.entries()) result.append(entry.text);
    return result;
  }

  wendril::test::ScopedDataDir dataDir;
  QtPasteboard pasteboard;
  QtPasteboard another;
  QStringList log;
  CopyHistoryStore store{pasteboard, Clock::system(),
                         [this](DebugLogCategory, const QString& line) { log.append(line); }};
  int answers = 0;
};

TEST_F(CopyHistoryX11Test, TextCopiedByAnotherProcessIsFoundWithinOnePoll) {
  // The store looks when the test says, not on its own clock.
  store.pollTimer->stop();
  copyWithXclip("copied in xclip \n");
  pollOnce();
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().text, "copied in xclip");
  EXPECT_EQ(store.entries().first().type, CopyHistoryEntryType::clipboard);
}

TEST_F(CopyHistoryX11Test, ACopyIsKeptOnlyWhenItsSecretMarkIsReadAndIsNotSecret) {
  const QList<std::tuple<const char*, QString, bool>> cases = {
      {"marked secret", "secret", true},
      {"a mark that says something else", "public", false},
      {"a mark its owner refuses to send", "@refuse", true},
      {"a mark its owner never sends", "@silent:secret", true},
  };
  int n = 0;
  for (const auto& [name, mark, secret] : cases) {
    SCOPED_TRACE(name);
    const QString text = QStringLiteral("password %1").arg(++n);
    ClipboardOwner owner({"text/plain=" + text, "x-kde-passwordManagerHint=" + mark});
    ASSERT_TRUE(owner.ready);
    pollOnce();
    EXPECT_EQ(texts().contains(text), !secret);
  }
}

TEST_F(CopyHistoryX11Test, AnOwnerThatTakesItsTimeNeverHoldsTheMainThread) {
  // Far longer than the test: only the owner's answer ends this read.
  pasteboard.setReadTimeouts(120000, 120000);
  ClipboardOwner owner({QStringLiteral("text/plain=@silent:late words")});
  ASSERT_TRUE(owner.ready);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return pasteboard.changeCount() != store.clipboardChangeCount; }));
  const int before = answers;
  store.checkPasteboard();

  // The event loop turns while the owner holds its text back (it is what hears it say so).
  ASSERT_TRUE(owner.holdsARequest());
  EXPECT_EQ(answers, before);

  ASSERT_TRUE(owner.answer());
  ASSERT_TRUE(wendril::test::spinUntil([&] { return answers > before; }));
  EXPECT_EQ(texts(), QStringList{"late words"});
}

TEST_F(CopyHistoryX11Test, AnOwnerThatNeverAnswersCostsOneLookAndTheNextCopyIsWaitedForNoMore) {
  pasteboard.setReadTimeouts(300, 1000);
  ClipboardOwner owner({QStringLiteral("--silent"), QStringLiteral("text/plain=never sent")});
  ASSERT_TRUE(owner.ready);
  pollOnce();
  EXPECT_TRUE(store.entries().isEmpty());
  EXPECT_TRUE(log.join('\n').contains("did not say what it holds")) << log.join('\n').toStdString();

  // The paster's copy before a paste asks no more of an owner that already ran out of time.
  pasteboard.setReadTimeouts(60000, 60000);
  QElapsedTimer took;
  took.start();
  EXPECT_FALSE(TextPaster::snapshotPasteboard(readWhole()).has_value());
  EXPECT_LT(took.elapsed(), 30000) << "hang guard: the owner was asked again";
}

// Qt's owner sends pieces past what fits in one request (16 MiB), announces the size and serves
// any number of transfers at once; xclip sends them past 1 MiB, announces none and serves one
// transfer at a time, deaf to every other request until it has sent the last piece.
TEST_F(CopyHistoryX11Test, ALongTextArrivesPieceByPieceAndTheHistoryPassesItOver) {
  store.pollTimer->stop();
  // How the pieces are put together is what counts here, not how fast a loaded machine moves
  // 17 MiB: no owner here falls silent, so the read's bounds are far off.
  pasteboard.setReadTimeouts(30000, 300000);
  struct Row {
    const char* owner;
    int length;
  };
  for (const Row& row : {Row{"xclip", 2 * 1024 * 1024}, Row{"Qt", 17 * 1024 * 1024}}) {
    SCOPED_TRACE(row.owner);
    log.clear();
    const bool xclip = QByteArray(row.owner) == "xclip";
    std::optional<ClipboardOwner> qtOwner;
    QByteArray text;
    if (xclip) {
      // Numbered lines: a piece lost, repeated or out of order shows.
      for (int line = 0; text.size() < row.length; ++line)
        text += QByteArray::number(line).rightJustified(7, '0') + '\n';
      text.truncate(row.length);
      copyWithXclip(text);
    } else {
      text = QByteArray(row.length, 'x');
      qtOwner.emplace(QStringList{QStringLiteral("text/plain=@bytes:%1").arg(row.length),
                                  QStringLiteral("text/html=<b>short</b>")});
      ASSERT_TRUE(qtOwner->ready);
    }
    pollOnce();
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(log.join('\n').contains("skipped a copied text larger than 1")) << log.join('\n').toStdString();

    // Read whole when the read allows it, though the history's look stopped keeping it: the
    // paster's copy, and a read of one type.
    EXPECT_EQ(readWhole().bytes("text/plain"), text);
    EXPECT_EQ(pasteboard.itemCount(), 0) << "another owner's data is never read synchronously";
    std::optional<PasteboardContents> read;
    PasteboardReadRequest request;
    request.types = {QStringLiteral("text/plain")};
    request.maxBytes = 32 * 1024 * 1024;
    pasteboard.readContents(request, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    ASSERT_TRUE(wendril::test::spinUntil([&] { return read.has_value(); }));
    EXPECT_EQ(read->statusOf("text/plain"), PasteboardReadStatus::ok);
    EXPECT_EQ(read->bytes("text/plain"), text);

    // Refused for its size, the long one leaves the next type and the next read unharmed.
    read.reset();
    request.types = {QStringLiteral("text/plain"), QStringLiteral("text/html")};
    request.maxBytes = 1024 * 1024;
    pasteboard.readContents(request, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    ASSERT_TRUE(wendril::test::spinUntil([&] { return read.has_value(); }));
    EXPECT_EQ(read->statusOf("text/plain"), PasteboardReadStatus::tooLarge);
    EXPECT_EQ(read->bytes("text/html"), xclip ? std::nullopt : std::optional(QByteArray("<b>short</b>")));
    EXPECT_EQ(readWhole().bytes("text/plain"), text);
  }
}

// A type its owner never sends costs the read that type, not a long one it does send.
TEST_F(CopyHistoryX11Test, ALongTextArrivesWholeBesideATypeItsOwnerNeverSends) {
  // More than Qt sends in one piece (what fits in one request).
  const int length = 17 * 1024 * 1024;
  // The silent type costs one answer's bound; the whole read's is far off, so that a loaded
  // machine's slow 17 MiB never reads as a type left unsent.
  pasteboard.setReadTimeouts(3000, 300000);
  ClipboardOwner owner(
      {QStringLiteral("text/html=@silent:<b>late</b>"), QStringLiteral("text/plain=@bytes:%1").arg(length)});
  ASSERT_TRUE(owner.ready);
  const PasteboardContents read = readWhole();
  EXPECT_EQ(read.statusOf("text/html"), PasteboardReadStatus::timedOut);
  EXPECT_EQ(read.statusOf("text/plain"), PasteboardReadStatus::ok);
  EXPECT_EQ(read.bytes("text/plain"), QByteArray(length, 'x'));
}

// xsel serves a long copy piece by piece and dies of any error the X server reports to it, a write
// to a window that is gone among them: the history's look and the paster's read of each new copy
// leave it alive, its copy whole.
TEST_F(CopyHistoryX11Test, TenLongCopiesFromXselAreEachKept) {
  store.pollTimer->stop();
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    QByteArray text;
    for (int line = 0; text.size() < 2 * 1024 * 1024; ++line)
      text += QByteArray::number(n) + '/' + QByteArray::number(line).rightJustified(7, '0') + '\n';
    text.truncate(2 * 1024 * 1024);
    const qint64 before = pasteboard.changeCount();
    QProcess xsel;
    xsel.start(QStringLiteral("xsel"), {QStringLiteral("-b"), QStringLiteral("-i")});
    ASSERT_TRUE(xsel.waitForStarted(10000)) << "xsel is needed";
    xsel.write(text);
    xsel.closeWriteChannel();
    ASSERT_TRUE(xsel.waitForFinished(60000));
    // Its child takes the clipboard in its own time; an owner that went before may be heard of
    // first.
    ASSERT_TRUE(wendril::test::spinUntil(
        [&] { return pasteboard.changeCount() != before && readInAnotherClient() == text; }, 60000))
        << "xsel never took the clipboard";
    pollOnce();
    EXPECT_TRUE(log.join('\n').contains("skipped a copied text larger than 1")) << log.join('\n').toStdString();
    EXPECT_EQ(readWhole().bytes("text/plain"), text);
    // Still there for everyone: on a starved machine one read may run out of time, a lost copy never
    // comes back.
    EXPECT_TRUE(wendril::test::spinUntil([&] { return readInAnotherClient() == text; }, 60000)) << "the copy is lost";
  }
  QProcess::execute(QStringLiteral("xsel"), {QStringLiteral("-b"), QStringLiteral("-c")});
}

TEST_F(CopyHistoryX11Test, FilesCopiedByAnotherProcessBecomeOneFileEntry) {
  ClipboardOwner owner({QStringLiteral("text/uri-list=file:///tmp/one.txt\r\nfile:///tmp/two%20words.txt\r\n"),
                        QStringLiteral("text/plain=one.txt two words.txt")});
  ASSERT_TRUE(owner.ready);
  pollOnce();
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().type, CopyHistoryEntryType::file);
  EXPECT_EQ(store.entries().first().text, "/tmp/one.txt\n/tmp/two words.txt");
}

// A password manager's copy whose mark the owner will not hand over; then one dictation, whose
// words are the clipboard while it is under way. The copy stays out of the history, and the
// paster's own words are no copy of the user's either.
TEST_F(CopyHistoryX11Test, APasswordCopiedBeforeADictationIsNeverRecorded) {
  store.pollTimer->stop();
  const QString password = QStringLiteral("correct horse battery staple");
  ClipboardOwner owner({"text/plain=" + password, QStringLiteral("x-kde-passwordManagerHint=@refuse")});
  ASSERT_TRUE(owner.ready);
  pollOnce();
  const QStringList before = texts();
  ASSERT_FALSE(before.contains(password));

  TextPaster::Steps steps;
  // The keystroke waits for the test, and goes nowhere.
  steps.decide = [](std::function<void(TextPaster::Decision)> done) {
    Scheduler::main().schedule(0, [done] { done({true, TextPaster::Keystroke::controlV, {}}); });
  };
  std::function<void(KeyboardSynthesizer::KeystrokeResult)> sent;
  steps.preparePasteKeystroke = [&sent](TextPaster::Keystroke) {
    return TextPaster::PasteKeystrokePoster(
        [&sent](std::function<void(KeyboardSynthesizer::KeystrokeResult)> done) { sent = std::move(done); });
  };
  TextPaster paster(pasteboard, Scheduler::main(), steps);
  paster.readTimeout = 0.2;
  bool ended = false;
  paster.onPasteEnd = [&](quint64) { ended = true; };
  ASSERT_EQ(paster.paste(QStringLiteral("dictated words")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(wendril::test::spinUntil(
      [&] { return pasteboard.holdsDictation() && readWhole().bytes("text/plain") == QByteArray("dictated words"); },
      60000));

  pollOnce();
  EXPECT_EQ(texts(), before);

  ASSERT_TRUE(wendril::test::spinUntil([&] { return static_cast<bool>(sent); }, 60000));
  sent(KeyboardSynthesizer::KeystrokeResult::posted);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return ended; }, 60000));
  // Without a window manager nobody has a focus the server could name: the text is there for all.
  EXPECT_EQ(wendril::test::pasteInAnotherProcess(), QByteArray("dictated words"));
  pollOnce();
  EXPECT_FALSE(texts().contains(password));
}

}  // namespace
