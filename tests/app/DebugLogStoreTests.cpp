#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/DebugLogFileWriter.h"
#include "app/DebugLogStore.h"
#include "app/DebugLogWindowController.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "support/ManualClock.h"

using namespace wendril;

namespace {

class DebugLogStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath(QStringLiteral("Wendril/debug-log.json")); }

  QJsonArray fileArray() const {
    const auto data = readWholeFile(path());
    EXPECT_TRUE(data.has_value());
    return QJsonDocument::fromJson(data.value_or(QByteArray())).array();
  }

  // A file of `count` well-formed entries whose messages are "line 0", "line 1", ...
  void writeEntries(int count) {
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
      DebugLogEntry entry{QUuid::createUuid(), clock.current.addSecs(i), DebugLogCategory::hotkey,
                          QStringLiteral("line %1").arg(i)};
      array.append(entry.toJson());
    }
    ASSERT_TRUE(writeFileAtomically(path(), json::encode(QJsonDocument(array))));
  }

  QTemporaryDir dir;
  test::ManualClock clock;
};

TEST_F(DebugLogStoreTest, CapDropsTheOldestAndTheFileFollows) {
  DebugLogStore store(250, path(), &clock);
  for (int i = 0; i < 251; ++i) store.log(DebugLogCategory::model, QStringLiteral("line %1").arg(i));

  ASSERT_EQ(store.entries().size(), 250);
  EXPECT_EQ(store.entries().first().message, QStringLiteral("line 1"));
  EXPECT_EQ(store.entries().last().message, QStringLiteral("line 250"));
  store.flush();
  const QJsonArray file = fileArray();
  ASSERT_EQ(file.size(), 250);
  EXPECT_EQ(file.last().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("line 250"));
}

// An app that left the data folder to another writes nothing more there: the file keeps the lines
// logged until then, byte for byte, through later lines and the store's end.
TEST_F(DebugLogStoreTest, AfterItStopsWritingTheFileIsLeftAsItWas) {
  QByteArray before;
  {
    DebugLogStore store(250, path(), &clock);
    store.log(DebugLogCategory::model, QStringLiteral("before"));
    store.stopWritingToFile();
    before = readWholeFile(path()).value_or(QByteArray());
    store.log(DebugLogCategory::model, QStringLiteral("after"));
    store.flush();
    EXPECT_EQ(store.entries().last().message, QStringLiteral("after"));
  }
  EXPECT_EQ(readWholeFile(path()), before);
  ASSERT_EQ(fileArray().size(), 1);
  EXPECT_EQ(fileArray().first().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("before"));
}

TEST_F(DebugLogStoreTest, OverlongFileIsTrimmedInMemoryAndRewrittenOnlyByTheNextLine) {
  writeEntries(300);
  DebugLogStore store(250, path(), &clock);
  ASSERT_EQ(store.entries().size(), 250);
  EXPECT_EQ(store.entries().first().message, QStringLiteral("line 50"));
  EXPECT_EQ(fileArray().size(), 300);

  store.log(DebugLogCategory::hotkey, QStringLiteral("new"));
  store.flush();
  const QJsonArray file = fileArray();
  ASSERT_EQ(file.size(), 250);
  EXPECT_EQ(file.first().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("line 51"));
}

TEST_F(DebugLogStoreTest, FileFormatAndRoundTrip) {
  const QString message = QStringLiteral("Quote \" and \\ backslash\nnew line, caf\u00e9 \u2713");
  {
    DebugLogStore store(250, path(), &clock);
    store.log(DebugLogCategory::performance, message);
  }
  const auto bytes = readWholeFile(path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_FALSE(bytes->contains('\n')) << "compact output";
  const QJsonArray file = fileArray();
  ASSERT_EQ(file.size(), 1);
  const QJsonObject object = file.first().toObject();
  EXPECT_EQ(object.keys(), (QStringList{"category", "id", "message", "timestamp"}));
  EXPECT_EQ(object.value(QStringLiteral("category")).toString(), QStringLiteral("Performance"));
  EXPECT_EQ(object.value(QStringLiteral("message")).toString(), message);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(object.value(QStringLiteral("id")).toString())
                  .hasMatch());
  // 2026-01-15 10:00:00 UTC in seconds since 2001-01-01 00:00:00 UTC.
  ASSERT_TRUE(object.value(QStringLiteral("timestamp")).isDouble());
  EXPECT_DOUBLE_EQ(object.value(QStringLiteral("timestamp")).toDouble(), 790164000.0);

  DebugLogStore reread(250, path(), &clock);
  ASSERT_EQ(reread.entries().size(), 1);
  EXPECT_EQ(reread.entries().first().message, message);
  EXPECT_EQ(reread.entries().first().timestamp, clock.current);
  EXPECT_EQ(reread.entries().first().category, DebugLogCategory::performance);
}

TEST_F(DebugLogStoreTest, ExtraKeysAreIgnoredAndDroppedByTheNextRewrite) {
  QJsonObject object =
      DebugLogEntry{QUuid::createUuid(), clock.current, DebugLogCategory::ocr, QStringLiteral("kept")}.toJson();
  object.insert(QStringLiteral("extra"), 1);
  ASSERT_TRUE(writeFileAtomically(path(), json::encode(QJsonDocument(QJsonArray{object}))));

  DebugLogStore store(250, path(), &clock);
  ASSERT_EQ(store.entries().size(), 1);
  EXPECT_EQ(store.entries().first().message, QStringLiteral("kept"));
  store.log(DebugLogCategory::ocr, QStringLiteral("next"));
  store.flush();
  EXPECT_FALSE(fileArray().first().toObject().contains(QStringLiteral("extra")));
}

TEST_F(DebugLogStoreTest, AnEmptyFileStartsAnEmptyLogAndStaysUntilTheNextLine) {
  for (const QByteArray& contents : {QByteArray(), QByteArray("[]"), QByteArray(" [ ]\n")}) {
    SCOPED_TRACE(contents.toStdString());
    ASSERT_TRUE(writeFileAtomically(path(), contents));
    DebugLogStore store(250, path(), &clock);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(readWholeFile(path()), contents) << "not rewritten at start";
    EXPECT_FALSE(QFile::exists(store.damagedCopyPath()));
    store.log(DebugLogCategory::model, QStringLiteral("after"));
    store.flush();
    EXPECT_EQ(fileArray().size(), 1);
  }
}

// A damaged log is not thrown away: it is kept beside the new one (one copy), and the new
// log's first line says where.
TEST_F(DebugLogStoreTest, ADamagedFileIsKeptAsideAndTheNewLogSaysSo) {
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const auto entry = [&](const QString& category, const QString& timestamp, const QByteArray& message = "m") {
    return QStringLiteral("[{\"id\":\"%1\",\"timestamp\":%2,\"category\":\"%3\",\"message\":\"")
               .arg(id, timestamp, category)
               .toUtf8() +
           message + "\"}]";
  };
  const struct {
    const char* name;
    QByteArray contents;
  } cases[] = {
      {"truncated", entry(QStringLiteral("Model"), QStringLiteral("1")).chopped(9)},
      {"not UTF-8", entry(QStringLiteral("Model"), QStringLiteral("1"), "caf\xe9 \xff")},
      {"bad JSON", QByteArray("[{\"id\":")},
      {"not an array", QByteArray("{\"entries\":[]}")},
      {"unknown category", entry(QStringLiteral("Audio"), QStringLiteral("1.5"))},
      {"timestamp as text", entry(QStringLiteral("Model"), QStringLiteral("\"1.5\""))},
      {"missing message", QStringLiteral("[{\"id\":\"%1\",\"timestamp\":1,\"category\":\"Model\"}]").arg(id).toUtf8()},
      {"one good, one bad",
       QByteArray(entry(QStringLiteral("Model"), QStringLiteral("1")))
           .replace("}]", "},{\"id\":\"x\",\"timestamp\":1,\"category\":\"Model\",\"message\":\"m\"}]")},
  };
  const QString note = QStringLiteral(
      "The debug log could not be read and was started anew; the damaged file is kept as "
      "debug-log.damaged.json.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomically(path(), c.contents));
    DebugLogStore store(250, path(), &clock);
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries()[0].message, note);
    EXPECT_EQ(store.entries()[0].category, DebugLogCategory::model);
    EXPECT_EQ(readWholeFile(store.damagedCopyPath()), c.contents) << "an earlier copy makes way";
    store.flush();
    ASSERT_EQ(fileArray().size(), 1);
    EXPECT_EQ(fileArray()[0].toObject().value("message").toString(), note);
  }
  EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList(QDir::Files).size(), 2) << "the log and one copy";
}

// What stands where the log should be and is no log file (a FIFO, a link to a device, a folder) is
// moved aside as it is, unread and without a wait, and a log of the store's own takes its place.
TEST_F(DebugLogStoreTest, WhatIsNoLogFileIsMovedAsideUnread) {
  const struct {
    const char* name;
    std::function<void(const QString&)> place;
    bool link;
  } cases[] = {
      {"FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false},
      {"link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }, true},
      {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p + "/inside")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(QFileInfo(path()).path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).path()));
    c.place(path());
    DebugLogStore store(250, path(), &clock);
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_TRUE(store.entries()[0].message.startsWith(QStringLiteral("The debug log could not be read")));
    const QFileInfo kept(store.damagedCopyPath());
    EXPECT_TRUE(kept.exists() || kept.isSymLink());
    EXPECT_EQ(kept.isSymLink(), c.link) << "moved as it is";
    store.flush();
    EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
    EXPECT_EQ(fileArray().size(), 1);
  }
}

// A link to the user's notes found at the start is no log: where it cannot be kept under the damaged
// log's name, the first write still sets it aside rather than write through it.
TEST_F(DebugLogStoreTest, ALinkToTheUsersNotesFoundAtTheStartIsNeverWrittenThroughThoughItCouldNotBeKept) {
  const QByteArray notes = "# My notes\n- oats\n";
  const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
  ASSERT_TRUE(writeFileAtomically(notesPath, notes));
  ASSERT_EQ(::chmod(QFile::encodeName(notesPath).constData(), 0644), 0);
  const QFileInfo log(path());
  ASSERT_TRUE(QDir().mkpath(log.path()));
  ASSERT_TRUE(QFile::link(notesPath, path()));
  // A folder that is not empty holds the damaged log's name: nothing can take it.
  const QString damagedName = log.dir().filePath(log.completeBaseName() + QStringLiteral(".damaged.") + log.suffix());
  ASSERT_TRUE(QDir().mkpath(damagedName + QStringLiteral("/inside")));
  {
    DebugLogStore store(250, path(), &clock);
    ASSERT_EQ(store.damagedCopyPath(), damagedName);
    ASSERT_FALSE(store.entries().isEmpty());
    EXPECT_TRUE(store.entries()[0].message.contains(QStringLiteral("could not be kept")))
        << store.entries()[0].message.toStdString();
    store.log(DebugLogCategory::model, QStringLiteral("A line."));
    store.flush();
  }
  EXPECT_EQ(readWholeFile(notesPath), notes) << "never written through";
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(notesPath).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_FALSE(QFileInfo(path()).isSymLink());
  QStringList messages;
  for (const QJsonValue& entry : fileArray()) messages.append(entry.toObject().value("message").toString());
  EXPECT_TRUE(messages.contains(QStringLiteral("A line."))) << messages.join('\n').toStdString();
}

// The log is written only over the file it read or last wrote: a link to the user's notes or a FIFO
// put in its place while the app runs is moved aside as it is, and the log says so in a file of its
// own; the notes stay as they were.
TEST_F(DebugLogStoreTest, WhatIsPutInTheFilesPlaceWhileItRunsIsMovedAsideAndNeverWrittenThrough) {
  const QByteArray notes = "# My notes\n- oats\n";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to notes");
    ASSERT_TRUE(QDir(QFileInfo(path()).path()).removeRecursively());
    const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
    ASSERT_TRUE(writeFileAtomically(notesPath, notes));
    DebugLogStore store(250, path(), &clock);
    store.log(DebugLogCategory::model, QStringLiteral("first"));
    store.flush();
    ASSERT_TRUE(QFile::remove(path()));
    if (fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QFile::link(notesPath, path()));
    }
    store.log(DebugLogCategory::model, QStringLiteral("second"));
    store.flush();
    // The writer's line about it hops to the main thread, and is written with the next.
    QCoreApplication::processEvents();
    store.flush();
    EXPECT_EQ(readWholeFile(notesPath), notes);
    EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
    const QStringList kept =
        QDir(QFileInfo(path()).path()).entryList({"debug-log.damaged-*"}, QDir::System | QDir::AllEntries);
    ASSERT_EQ(kept.size(), 1);
    const QJsonArray written = fileArray();
    ASSERT_EQ(written.size(), 3);
    EXPECT_TRUE(written[2].toObject().value("message").toString().contains(kept[0]));
  }
}

TEST_F(DebugLogStoreTest, OnlyTheNewestEntriesOfAHugeFileAreRead) {
  writeEntries(1000);
  QByteArray contents = *readWholeFile(path());
  // Whitespace and escapes where a reader that skips entries could lose its place.
  contents.replace(",{", " ,\n {").replace("line 3\"", "line 3 \\\"[{,\\\\\"");
  ASSERT_TRUE(writeFileAtomically(path(), contents));
  DebugLogStore store(250, path(), &clock);
  ASSERT_EQ(store.entries().size(), 250);
  EXPECT_EQ(store.entries().first().message, QStringLiteral("line 750"));
  EXPECT_EQ(store.entries().last().message, QStringLiteral("line 999"));
  EXPECT_EQ(readWholeFile(path()), contents);
}

TEST_F(DebugLogStoreTest, FailedSaveKeepsTheLineInMemory) {
  ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("blocker")), "x"));
  DebugLogStore store(250, dir.filePath(QStringLiteral("blocker/debug-log.json")), &clock);
  store.log(DebugLogCategory::model, QStringLiteral("one"));
  store.log(DebugLogCategory::model, QStringLiteral("two"));
  EXPECT_EQ(store.entries().size(), 2);
}

TEST_F(DebugLogStoreTest, LoggersHopToTheMainThreadAndSensitiveLinesNeedALiveViewer) {
  auto* store = new DebugLogStore(250, path(), &clock);
  const DebugLogger logger = DebugLogStore::makeLogger(store);
  const DebugLogger sensitive = DebugLogStore::makeSensitiveLogger(store);

  std::thread([&] {
    logger(DebugLogCategory::hotkey, QStringLiteral("from a worker"));
    sensitive(DebugLogCategory::ocr, QStringLiteral("window text"));
  }).join();
  EXPECT_TRUE(store->entries().isEmpty()) << "appended only by the main-thread task";
  QCoreApplication::processEvents();
  ASSERT_EQ(store->entries().size(), 1);
  EXPECT_EQ(store->entries().first().message, QStringLiteral("from a worker"));

  store->liveViewerCount = 1;
  sensitive(DebugLogCategory::ocr, QStringLiteral("shown live"));
  QCoreApplication::processEvents();
  EXPECT_EQ(store->entries().last().message, QStringLiteral("shown live"));

  // A line logged after the store is gone is dropped.
  delete store;
  logger(DebugLogCategory::model, QStringLiteral("late"));
  QCoreApplication::processEvents();
  DebugLogger direct = DebugLogStore::makeDirectLogger(nullptr);
  direct(DebugLogCategory::model, QStringLiteral("nowhere"));
}

// The quit: the event loop has stopped, so lines of other threads never get their main-thread
// turn; the store going away still writes them, after the lines logged before them.
TEST_F(DebugLogStoreTest, LinesLoggedJustBeforeAQuitReachTheFile) {
  {
    DebugLogStore store(250, path(), &clock);
    const DebugLogger logger = DebugLogStore::makeLogger(&store);
    const DebugLogger sensitive = DebugLogStore::makeSensitiveLogger(&store);
    store.log(DebugLogCategory::hotkey, QStringLiteral("Recording stopped. Starting transcription."));
    std::thread([&] {
      logger(DebugLogCategory::model, QStringLiteral("from a worker"));
      sensitive(DebugLogCategory::ocr, QStringLiteral("window text, no viewer open"));
      logger(DebugLogCategory::model, QStringLiteral("the last line"));
    }).join();
    store.log(DebugLogCategory::model, QStringLiteral("App quitting."));
  }
  QStringList messages;
  for (const QJsonValue& entry : fileArray()) messages.append(entry.toObject().value("message").toString());
  EXPECT_EQ(messages, (QStringList{"Recording stopped. Starting transcription.", "App quitting.", "from a worker",
                                   "the last line"}));
}

// Writes that pile up behind a slow disk collapse into one write of the newest log, and the
// thread that logs never waits for the disk.
TEST(DebugLogFileWriterTest, WritesBehindASlowOneCollapseIntoTheNewest) {
  std::promise<void> firstWriteStarted;
  std::promise<void> diskFree;
  std::shared_future<void> diskFreed = diskFree.get_future().share();
  std::mutex mutex;
  QList<QByteArray> written;
  {
    DebugLogFileWriter writer(QStringLiteral("unused"), [&](const QString&, const QByteArray& data) {
      bool first;
      {
        std::lock_guard lock(mutex);
        first = written.isEmpty();
        written.append(data);
      }
      if (first) {
        firstWriteStarted.set_value();
        diskFreed.wait();
      }
      return true;
    });
    const auto entries = [](int count) {
      QList<DebugLogEntry> list;
      for (int i = 0; i < count; ++i) {
        list.append({QUuid::createUuid(), QDateTime::fromSecsSinceEpoch(i, QTimeZone::utc()), DebugLogCategory::model,
                     QStringLiteral("line %1").arg(i)});
      }
      return list;
    };
    writer.write(entries(1));
    firstWriteStarted.get_future().wait();
    for (int count = 2; count <= 5; ++count) writer.write(entries(count));  // returns while the disk is stuck
    diskFree.set_value();
    writer.flush();
    std::lock_guard lock(mutex);
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(written[1]).array().size(), 5);
  }
  EXPECT_EQ(written.size(), 2) << "nothing left to write at the end";
}

TEST_F(DebugLogStoreTest, ClosingTheViewerLowersTheLiveCountOnlyWhenCounted) {
  const struct {
    bool isLiveViewing;
    int countBefore;
    int countAfter;
  } cases[] = {{false, 2, 2}, {true, 2, 1}, {true, 0, 0}};
  for (const auto& c : cases) {
    DebugLogStore store(250, path(), &clock);
    DebugLogWindowController controller(&store);
    controller.isLiveViewing = c.isLiveViewing;
    store.liveViewerCount = c.countBefore;
    EXPECT_FALSE(controller.windowShouldClose());
    EXPECT_EQ(store.liveViewerCount, c.countAfter);
    EXPECT_FALSE(controller.isLiveViewing);
  }
}

}  // namespace
