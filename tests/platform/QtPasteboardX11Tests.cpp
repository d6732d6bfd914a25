// The pasteboard as other programs read it, each read from a process of its own (xclip, xsel).
#include <gtest/gtest.h>

#include <QProcess>

#include "platform/linux/QtPasteboard.h"
#include "support/Await.h"

namespace wendril {
namespace {

// What a reader in another process gets; none when it failed.
std::optional<QByteArray> readInAnotherProcess(const QString& program, const QStringList& arguments) {
  QProcess reader;
  reader.start(program, arguments);
  if (!reader.waitForStarted(10000)) {
    ADD_FAILURE() << program.toStdString() << " is needed";
    return std::nullopt;
  }
  // The event loop turns meanwhile: this process is the owner that answers.
  if (!test::spinUntil([&] { return reader.state() == QProcess::NotRunning; }, 60000)) {
    reader.kill();
    reader.waitForFinished();
    return std::nullopt;
  }
  if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) return std::nullopt;
  return reader.readAllStandardOutput();
}

std::optional<QByteArray> xclipOut(const QString& target) {
  return readInAnotherProcess(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                        QStringLiteral("-o"), QStringLiteral("-t"), target});
}

// The words are offered as text only, so a program that prefers HTML takes them as dictated; HTML is
// still answered, whoever asks and whenever: while a reader is owed the words, and after, when the
// pasteboard serves what it wrote. Words for a password field carry the password managers' mark in
// every list of types, whoever answers it.
TEST(QtPasteboardX11Test, TheWordsAsHtmlAreAnsweredWheneverAskedAndNeverListed) {
  QtPasteboard pasteboard;
  const QString words = QStringLiteral("line1\n\nline2\ttab   and <spaces>  ");
  for (const bool secret : {false, true}) {
    for (const bool owed : {true, false}) {
      SCOPED_TRACE(owed ? "a reader owed the words" : "what the pasteboard wrote");
      SCOPED_TRACE(secret ? "for a password field" : "for a text field");
      int asked = 0;
      pasteboard.setRequestHandler([&](const PasteboardRequest&) -> std::optional<QByteArray> {
        ++asked;
        if (owed) return words.toUtf8();
        return std::nullopt;
      });
      ASSERT_TRUE(pasteboard.writeDictation(words, secret));
      const std::optional<QByteArray> targets = xclipOut(QStringLiteral("TARGETS"));
      ASSERT_TRUE(targets.has_value());
      EXPECT_TRUE(targets->contains("UTF8_STRING")) << targets->toStdString();
      EXPECT_FALSE(targets->contains("text/html")) << targets->toStdString();
      EXPECT_EQ(targets->contains("x-kde-passwordManagerHint"), secret) << targets->toStdString();
      if (secret) {
        EXPECT_EQ(xclipOut(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
      }
      EXPECT_EQ(xclipOut(QStringLiteral("text/html")), QtPasteboard::htmlOf(words));
      EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), words.toUtf8());
      EXPECT_GE(asked, 3) << "every request was the handler's to see";
    }
  }
  pasteboard.setRequestHandler({});
}

// A long copy the app offers again, more than one request carries: every reader gets it whole,
// xsel, which takes at most 4 MB of a piece and only pieces typed STRING, as xclip.
TEST(QtPasteboardX11Test, ALongCopyOfferedAgainIsReadWholeByEveryReader) {
  QtPasteboard pasteboard;
  QByteArray text;
  for (int line = 0; text.size() < 20 * 1024 * 1024; ++line)
    text += QByteArray::number(line).rightJustified(9, '0') + '\n';
  text.truncate(20 * 1024 * 1024);
  ASSERT_TRUE(pasteboard.reofferItems({{{QStringLiteral("text/plain"), text}}}));
  const QString xsel = QStringLiteral("xsel");
  struct Reader {
    QString program;
    QStringList arguments;
  };
  const QList<Reader> readers = {
      {xsel, {QStringLiteral("-b"), QStringLiteral("-o")}},
      {QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}},
      {QStringLiteral("xclip"),
       {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t"),
        QStringLiteral("text/plain")}},
      {xsel, {QStringLiteral("-b"), QStringLiteral("-o")}},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE((reader.program + ' ' + reader.arguments.join(' ')).toStdString());
    const std::optional<QByteArray> read = readInAnotherProcess(reader.program, reader.arguments);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), text.size());
    EXPECT_TRUE(*read == text);
  }
  // The app's pasteboard lives as long as the app; one that goes while Qt still serves its long
  // copy leaves Qt answering for it alone, which held up the next test's read of another owner.
  EXPECT_TRUE(pasteboard.clear());
}

// What the primary selection leaves behind for after the app is gone is in X's first cut buffer,
// which terminals paste when the selection has no owner; text a terminal would garble is not.
TEST(QtPasteboardX11Test, TheSelectionsTextIsLeftInTheCutBuffer) {
  const auto cutBuffer = [] {
    return readInAnotherProcess(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("CUT_BUFFER0")});
  };
  QtPasteboard selection{nullptr, QClipboard::Selection};
  ASSERT_TRUE(selection.leaveTextBehind(QStringLiteral("selected in a terminal")));
  EXPECT_EQ(cutBuffer(), QByteArray("CUT_BUFFER0(STRING) = \"selected in a terminal\"\n"));
  EXPECT_FALSE(selection.leaveTextBehind(QStringLiteral("日本語")));
  QtPasteboard clipboard;
  EXPECT_FALSE(clipboard.leaveTextBehind(QStringLiteral("copied")));
  EXPECT_EQ(cutBuffer(), QByteArray("CUT_BUFFER0(STRING) = \"selected in a terminal\"\n"))
      << "left as it was";
}

// A read that waits on a long transfer says so once it has waited a while, and says when it is over;
// a copy read in one go says nothing.
TEST(QtPasteboardX11Test, ALongTransferIsToldOnceItLastsAndWhenItEnds) {
  struct Row {
    const char* what;
    QStringList ownerArguments;
    std::vector<bool> told;
  };
  const Row rows[] = {
      {"pieces 100 ms apart for about 1.5 s", {"--bytes", "64000", "--piece", "4000", "--gap-ms", "100"}, {true, false}},
      {"one piece", {"--bytes", "4000", "--piece", "4000"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QtPasteboard pasteboard;
    // The owner's answers are not what this is about: a loaded machine may hold them past 0.3 s.
    pasteboard.setReadTimeouts(60000, 120000);
    pasteboard.longReadNoticeMs = 200;
    std::vector<bool> told;
    pasteboard.setLongReadHandler([&](bool waiting) { told.push_back(waiting); });
    QProcess owner;
    owner.start(QStringLiteral(INCREMENTAL_OWNER), row.ownerArguments);
    ASSERT_TRUE(owner.waitForStarted(10000));
    ASSERT_TRUE(test::spinUntil([&] { return owner.canReadLine(); }, 20000));
    ASSERT_EQ(owner.readLine().trimmed(), QByteArray("ready"));

    PasteboardReadRequest request;
    request.types = {QStringLiteral("text/plain")};
    std::optional<PasteboardContents> read;
    pasteboard.readContents(request, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000));
    EXPECT_EQ(read->statusOf(QStringLiteral("text/plain")), PasteboardReadStatus::ok);
    // The end is told after the answer, on the same loop.
    test::spinUntil([&] { return told.size() >= row.told.size(); }, 5000);
    EXPECT_EQ(told, row.told);
    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForFinished(10000));
  }
}

}  // namespace
}  // namespace wendril
