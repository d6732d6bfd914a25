// The clipboard reader against owners in processes of their own. Run under
// tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "platform/linux/X11SelectionReader.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"

namespace wendril {
namespace {

using test::ClipboardOwnerProcess;

QByteArray plainOf(int owner) { return "copy " + QByteArray::number(owner); }
QByteArray htmlOf(int owner) { return "<b>copy " + QByteArray::number(owner) + "</b>"; }

// Owner `index` offers its text and HTML; a holding one sends neither until told to.
std::unique_ptr<ClipboardOwnerProcess> startOwner(int index, bool holding) {
  const QString value = holding ? QStringLiteral("@silent:") : QString();
  return std::make_unique<ClipboardOwnerProcess>(
      QStringLiteral(CLIPBOARD_OWNER),
      QStringList{QStringLiteral("text/plain=") + value + QString::fromUtf8(plainOf(index)),
                  QStringLiteral("text/html=") + value + QString::fromUtf8(htmlOf(index))});
}

// Each owner holds back the read's first question for a type until the next one has taken the
// clipboard, then answers it: the read has asked the old owner and would ask the new one next.
// What it hands on is one owner's copy, whole, or nothing with the change said.
TEST(X11SelectionReaderX11Test, AReadThatStraddlesAnOwnerChangeIsNeverAMixOfTwoCopies) {
  struct Row {
    const char* what;
    int takeovers;
    PasteboardReadStatus status;
    std::optional<int> copyOf;  // whose copy is read whole
  };
  const Row rows[] = {
      {"nobody takes over", 0, PasteboardReadStatus::ok, 0},
      {"a new owner between two questions: it is read anew", 1, PasteboardReadStatus::ok, 1},
      {"another while the new owner is read", 2, PasteboardReadStatus::changed, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    X11SelectionReader reader;
    // An owner holds its answer as long as the test wants; only the test's steps end the wait.
    reader.answerTimeoutMs = 60000;
    reader.totalTimeoutMs = 120000;
    std::vector<std::unique_ptr<ClipboardOwnerProcess>> owners;
    owners.push_back(startOwner(0, row.takeovers > 0));
    ASSERT_TRUE(owners.back()->ready);

    PasteboardReadRequest everything;
    everything.allTypes = true;
    std::optional<PasteboardContents> read;
    reader.read(everything, 7, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    for (int next = 1; next <= row.takeovers; ++next) {
      ASSERT_TRUE(owners.back()->holdsARequest());
      owners.push_back(startOwner(next, next < row.takeovers));
      ASSERT_TRUE(owners.back()->ready);
      ASSERT_TRUE(owners[next - 1]->answer());
    }
    ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";

    EXPECT_EQ(read->changeCount, 7);
    EXPECT_EQ(read->status, row.status);
    if (row.copyOf) {
      EXPECT_EQ(read->bytes(QStringLiteral("text/plain")), plainOf(*row.copyOf));
      EXPECT_EQ(read->bytes(QStringLiteral("text/html")), htmlOf(*row.copyOf));
    } else {
      EXPECT_TRUE(read->types.isEmpty());
      EXPECT_TRUE(read->data.isEmpty());
    }
  }
}

// An owner that goes once it has begun to send a long copy sends nothing more: the read ends then,
// not at a time limit, with no part of the copy.
TEST(X11SelectionReaderX11Test, AnOwnerThatGoesWhileItSendsALongCopyEndsTheReadThen) {
  X11SelectionReader reader;
  // Far past the test's own guard: only the owner's going can end this read in time.
  reader.answerTimeoutMs = 600000;
  reader.totalTimeoutMs = 600000;
  // Past what one request holds, so that the owner announces it and sends it in pieces.
  const int length = 17 * 1024 * 1024;
  ClipboardOwnerProcess owner(QStringLiteral(CLIPBOARD_OWNER), {QStringLiteral("--gone-mid-transfer"),
                                                                QStringLiteral("text/plain=@bytes:%1").arg(length)});
  ASSERT_TRUE(owner.ready);

  PasteboardReadRequest request;
  request.types = {QStringLiteral("text/plain")};
  request.maxBytes = 2 * length;
  std::optional<PasteboardContents> read;
  reader.read(request, 3, nullptr, [&](const PasteboardContents& contents) { read = contents; });
  ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000))
      << "the read waited on for an owner that is gone";
  EXPECT_EQ(read->changeCount, 3);
  EXPECT_EQ(read->bytes(QStringLiteral("text/plain")), std::nullopt);
}

// A program that quits as soon as its copy was sent (a copy made from a script, a window closed
// right after): nobody takes its place, so what it sent is the copy, kept whole, whether the read
// looked at the owner again before or after it went.
TEST(X11SelectionReaderX11Test, AnOwnerThatQuitsRightAfterItSentItsCopyLeavesTheCopyRead) {
  X11SelectionReader reader;
  reader.answerTimeoutMs = 60000;
  reader.totalTimeoutMs = 120000;
  auto owner = std::make_unique<ClipboardOwnerProcess>(
      QStringLiteral(CLIPBOARD_OWNER), QStringList{QStringLiteral("text/plain=@silent:sent, then gone")});
  ASSERT_TRUE(owner->ready);
  PasteboardReadRequest request;
  request.types = {QStringLiteral("text/plain"), QStringLiteral("text/html")};
  std::optional<PasteboardContents> read;
  reader.read(request, 5, nullptr, [&](const PasteboardContents& contents) { read = contents; });
  ASSERT_TRUE(owner->holdsARequest());
  ASSERT_TRUE(owner->answer());
  owner.reset();
  ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";
  EXPECT_EQ(read->status, PasteboardReadStatus::ok);
  EXPECT_EQ(read->bytes(QStringLiteral("text/plain")), QByteArray("sent, then gone"));
}

QByteArray lettersOf(qsizetype length) {
  QByteArray copy(length, Qt::Uninitialized);
  for (qsizetype i = 0; i < length; ++i) copy[i] = char('a' + i % 26);
  return copy;
}

// A long transfer ends well only at its empty last piece: a wake-up that is no piece is waited
// past, an owner that stops sending is a copy not read (never a prefix of it), and one that keeps
// sending is not cut at the read's bound.
TEST(X11SelectionReaderX11Test, ALongTransferIsReadToItsEndOrNotAtAll) {
  struct Row {
    const char* what;
    qsizetype bytes;
    QStringList ownerArguments;
    int totalTimeoutMs;
    PasteboardReadStatus status;
  };
  const Row rows[] = {
      {"a stray notification while the owner pauses: waited past",
       64000,
       {"--piece", "4000", "--stray-after", "2", "--pause-ms", "300"},
       5000,
       PasteboardReadStatus::ok},
      {"two pieces found in one go, then a notification for nothing",
       64000,
       {"--piece", "4000", "--double-at", "3"},
       5000,
       PasteboardReadStatus::ok},
      {"a stray notification, then nothing more: not read",
       64000,
       {"--piece", "4000", "--stray-after", "2", "--pause-ms", "-1"},
       5000,
       PasteboardReadStatus::timedOut},
      {"20 MB in pieces 50 ms apart, past the read's bound: read whole",
       20 * 1000 * 1000,
       {"--piece", "1048576", "--gap-ms", "50"},
       300,
       PasteboardReadStatus::ok},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    X11SelectionReader reader;
    reader.totalTimeoutMs = row.totalTimeoutMs;
    // Silence between pieces, where the owner stops for good, is what ends that read.
    reader.pieceSilenceMs = 1000;
    std::vector<bool> transfers;
    reader.onLongTransfer = [&](bool begun) { transfers.push_back(begun); };
    ClipboardOwnerProcess owner(QStringLiteral(INCREMENTAL_OWNER),
                                QStringList{"--bytes", QString::number(row.bytes)} + row.ownerArguments);
    ASSERT_TRUE(owner.ready);

    PasteboardReadRequest request;
    request.types = {QStringLiteral("text/plain")};
    std::optional<PasteboardContents> read;
    reader.read(request, 1, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 60000)) << "the read never answered";
    EXPECT_EQ(read->statusOf(QStringLiteral("text/plain")), row.status);
    if (row.status == PasteboardReadStatus::ok) {
      const std::optional<QByteArray> bytes = read->bytes(QStringLiteral("text/plain"));
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), row.bytes);
      EXPECT_TRUE(*bytes == lettersOf(row.bytes)) << "the copy read is not the owner's";
    } else {
      EXPECT_EQ(read->bytes(QStringLiteral("text/plain")), std::nullopt);
    }
    EXPECT_EQ(transfers, (std::vector<bool>{true, false}));
  }
}

// One read has one budget for the whole copy, in time and in bytes, however many formats its
// owner offers: a format that would pass either is not kept (never a part of it), the ones read
// before it are, whole, and the read says it is cut. The owners' formats all need more than the
// budget together.
TEST(X11SelectionReaderX11Test, OneReadOfManyFormatsKeepsWithinOneBudget) {
  constexpr qint64 noLimit = std::numeric_limits<qint64>::max();
  struct Row {
    const char* what;
    QString owner;
    QStringList ownerArguments;
    qsizetype formatBytes;  // each format's
    int readCapMs;
    qint64 maxTotalBytes;
    PasteboardReadStatus leftOutAs;
  };
  const auto slow = [](int formats) {
    // Each format 17 pieces 25 ms apart: over 5 s for all of them.
    return QStringList{"--bytes", "64000", "--piece", "4000", "--gap-ms", "25", "--formats", QString::number(formats)};
  };
  const auto large = [](const QStringList& types, qsizetype bytes) {
    QStringList arguments;
    for (const QString& type : types) arguments << type + QStringLiteral("=@bytes:%1").arg(bytes);
    return arguments;
  };
  const QStringList four = {"text/plain", "text/html", "application/x-one", "application/x-two"};
  const Row rows[] = {
      {"twelve slow formats, each in time on its own: one time budget for the copy", QStringLiteral(INCREMENTAL_OWNER),
       slow(12), 64000, 3000, noLimit, PasteboardReadStatus::timedOut},
      {"four formats of 100 kB in one piece each: one byte budget", QStringLiteral(CLIPBOARD_OWNER),
       large(four, 100000), 100000, 600000, 250000, PasteboardReadStatus::tooLarge},
      {"four formats of 17 MiB, each a long transfer: one byte budget", QStringLiteral(CLIPBOARD_OWNER),
       large(four, 17 * 1024 * 1024), 17 * 1024 * 1024, 600000, 40 * 1024 * 1024, PasteboardReadStatus::tooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    X11SelectionReader reader;
    // Each answer and each transfer alone is given all the time it asks for: only the read's cap
    // is left to end it (a loaded machine starts an owner slowly).
    reader.answerTimeoutMs = 60000;
    reader.totalTimeoutMs = 60000;
    reader.longTransferBytesPerSecond = 1024;
    reader.readCapMs = row.readCapMs;
    ClipboardOwnerProcess owner(row.owner, row.ownerArguments);
    ASSERT_TRUE(owner.ready);

    PasteboardReadRequest request;
    request.allTypes = true;
    request.maxBytes = 64 * 1024 * 1024;
    request.maxTotalBytes = row.maxTotalBytes;
    std::optional<PasteboardContents> read;
    reader.read(request, 1, nullptr, [&](const PasteboardContents& contents) { read = contents; });
    ASSERT_TRUE(test::spinUntil([&] { return read.has_value(); }, 120000)) << "the read never answered";

    ASSERT_EQ(read->status, PasteboardReadStatus::ok);
    ASSERT_GE(read->types.size(), 4);
    const QByteArray whole =
        row.owner == QStringLiteral(INCREMENTAL_OWNER) ? lettersOf(row.formatBytes) : QByteArray(row.formatBytes, 'x');
    int kept = 0;
    qint64 keptBytes = 0;
    for (const QString& type : read->types) {
      SCOPED_TRACE(type.toStdString());
      const std::optional<PasteboardReadStatus> status = read->statusOf(type);
      if (status == PasteboardReadStatus::ok) {
        ++kept;
        keptBytes += whole.size();
        EXPECT_TRUE(read->bytes(type) == whole) << "a format kept is not the owner's whole";
        if (row.leftOutAs == PasteboardReadStatus::timedOut) {
          EXPECT_EQ(kept, read->types.indexOf(type) + 1) << "a format kept after the time ran out";
        }
      } else {
        EXPECT_EQ(status, row.leftOutAs);
        EXPECT_EQ(read->bytes(type), std::nullopt);
        if (row.leftOutAs == PasteboardReadStatus::tooLarge) {
          EXPECT_GT(keptBytes + whole.size(), row.maxTotalBytes) << "a format left out that fits";
        }
      }
    }
    EXPECT_GE(kept, 1) << "the formats read in time are kept";
    EXPECT_LT(kept, read->types.size()) << "the copy was read whole, past the budget";
    EXPECT_LE(keptBytes, row.maxTotalBytes);
    EXPECT_TRUE(read->cut);
  }
}

// A caller waits for the reads queued before its own as well: they come out of its read's time.
// One that finds its time over asks nothing and holds nothing against the owner, which the next
// read asks again.
TEST(X11SelectionReaderX11Test, AReadQueuedBehindASlowOneHasOnlyWhatIsLeftOfItsTime) {
  X11SelectionReader reader;
  // Only the read's cap ends a read.
  reader.answerTimeoutMs = 60000;
  reader.totalTimeoutMs = 60000;
  reader.longTransferBytesPerSecond = 1024;
  reader.readCapMs = 1500;
  // Its twelve formats need over 5 s: the first read takes all of its time.
  ClipboardOwnerProcess owner(QStringLiteral(INCREMENTAL_OWNER),
                              {"--bytes", "64000", "--piece", "4000", "--gap-ms", "25", "--formats", "12"});
  ASSERT_TRUE(owner.ready);

  PasteboardReadRequest request;
  request.allTypes = true;
  std::vector<PasteboardContents> reads;
  for (int read = 0; read < 2; ++read) {
    reader.read(request, read, nullptr, [&](const PasteboardContents& contents) { reads.push_back(contents); });
  }
  ASSERT_TRUE(test::spinUntil([&] { return reads.size() == 2; }, 60000)) << "the reads never answered";
  EXPECT_TRUE(reads[0].cut);
  EXPECT_TRUE(reads[1].cut);
  for (const QString& type : reads[1].types) {
    EXPECT_NE(reads[1].statusOf(type), PasteboardReadStatus::ok) << type.toStdString() << " read after its time";
  }

  std::optional<PasteboardContents> next;
  reader.read(request, 2, nullptr, [&](const PasteboardContents& contents) { next = contents; });
  ASSERT_TRUE(test::spinUntil([&] { return next.has_value(); }, 60000)) << "the read never answered";
  EXPECT_EQ(next->status, PasteboardReadStatus::ok) << "the owner was not asked again";
  EXPECT_EQ(next->types.size(), 12);
}

}  // namespace
}  // namespace wendril
