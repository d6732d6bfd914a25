/*
 * Exercises the clipboard and dictation history store against real files in a temporary data
 * folder, with a fake clipboard and a clock that is moved by hand. Tests reach the store from
 * three sides: direct adds, clipboard looks through checkPasteboard, and files put in place before
 * or between its saves. The store saves on a thread of its own, so disk, log and set-aside path
 * are compared after settle() has waited for the writers and run the event loop. The fixture
 * tracks the stores it makes so that this wait covers them, and a new store starts only after
 * earlier ones have written. Near the end come full-disk and background-load cases, then a
 * separate check of how an entry's age is worded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <optional>

#include "core/FileIO.h"
#include "core/Json.h"
#include "core/StoreReadLimits.h"
#include "history/CopyHistoryStore.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/ManualClock.h"
#include "support/NoRenameDisk.h"
#include "support/ScopedDataDir.h"
#include "support/SmallDisk.h"

using namespace wendril;
using wendril::test::FakePasteboard;

namespace {

using Type = CopyHistoryEntryType;

// Builds one record as the history file holds it. The id and type are plain strings so a test can
// also pass values the loader has to reject, such as "not-a-uuid" or "image".
QJsonObject element(const QString& id, const QString& type, const QString& text, const QDateTime& createdAt) {
  return {{"id", id}, {"type", type}, {"text", text}, {"createdAt", json::encodeDate(createdAt)}};
}

// Shared ground for the store tests. Stores live in the test bodies, so they are gone before the
// folder, clock, clipboard and log they were handed.
class CopyHistoryStoreTest : public testing::Test {
 protected:
  QString historyFile() const { return dataDir.filePath("copy-history.json"); }

  // The ASSERT inside returns from this helper only, so a test goes on after a failed open, though
  // it is already marked as failed. The file is closed when the helper returns, which puts the
  // bytes on disk before a store is made.
  void writeHistoryFile(const QByteArray& bytes) {
    QFile file(historyFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Indented on purpose-visible grounds: the store writes compact JSON, so a rewrite by the store
  // changes the bytes even when the entries stay the same, and a byte comparison can tell.
  void writeHistoryFile(const QJsonArray& array) {
    writeHistoryFile(QJsonDocument(array).toJson(QJsonDocument::Indented));
  }
  // What is on disk once every store has written what it was asked to (and said how it went).
  QByteArray fileBytes() {
    // Without this wait the read could meet the file before a queued save has reached it.
    settle();
    QFile file(historyFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Bytes that don't parse give an empty array, so a missing or damaged file shows up as size 0 in
  // the checks.
  QJsonArray fileArray() { return QJsonDocument::fromJson(fileBytes()).array(); }
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Waits in two steps, and the order matters: first the writer threads finish, then the event
  // loop delivers what they posted back, such as log lines and the set-aside path. Running the
  // loop first could leave a result undelivered.
  void settle() {
    for (const QPointer<CopyHistoryStore>& store : std::as_const(stores)) {
      // A test may have destroyed the store already; its QPointer is then null and is skipped.
      if (store) store->waitForSaves();
    }
    QCoreApplication::processEvents();
  }

  // A store over the file as the stores before it left it.
  std::unique_ptr<CopyHistoryStore> makeStore(CopyHistoryStore::Loading loading = CopyHistoryStore::Loading::now) {
    // An earlier store may still have a save queued on the same file; loading before it lands
    // would give the new store an older list.
    settle();
    auto store = std::make_unique<CopyHistoryStore>(
        pasteboard, clock, [this](DebugLogCategory, const QString& line) { log.append(line); }, nullptr, loading);
    // Registered so that settle() waits for this store too. The list only observes; the caller
    // owns the store.
    stores.append(store.get());
    return store;
  }

  // Keeps the order of the list, which is newest first for added entries, so comparing with it
  // checks order as well as content.
  static QStringList texts(const CopyHistoryStore& store) {
    QStringList result;
    for (const CopyHistoryEntry& entry : store.entries()) result.append(entry.text);
    return result;
  }

  // Another application puts something on the clipboard.
  void copyElsewhere(const FakePasteboard::Item& item) {
    // Replaces the whole clipboard content, as a new owner does, while the count below is what
    // marks it as a change. Setting the items alone would leave the next look with nothing new to
    // notice.
    pasteboard.items = {item};
    ++pasteboard.count;
  }

  wendril::test::ScopedDataDir dataDir;
  wendril::test::ManualClock clock;
  FakePasteboard pasteboard;
  QStringList log;
  // Weak pointers, since tests reset or drop their stores while the fixture lives on.
  QList<QPointer<CopyHistoryStore>> stores;
};

TEST_F(CopyHistoryStoreTest, AddTrimsTheTextAndIgnoresBlankText) {
  auto store = makeStore();
  store->addEntry(Type::voice, "  \n\t ");
  EXPECT_TRUE(store->entries().isEmpty());
  EXPECT_FALSE(QFile::exists(historyFile())) << "a blank add must not write the file";

  store->addEntry(Type::voice, "   hello there\n");
  ASSERT_EQ(store->entries().size(), 1);
  const CopyHistoryEntry& entry = store->entries().first();
  EXPECT_EQ(entry.text, "hello there");
  EXPECT_EQ(entry.type, Type::voice);
  // Exact equality works because the manual clock stands still unless a test advances it.
  EXPECT_EQ(entry.createdAt, clock.now());
  EXPECT_FALSE(entry.id.isNull());
}

// A duplicate is judged against the newest entry of the same kind, not against the top of the list
// and not against the whole history.
TEST_F(CopyHistoryStoreTest, OnlyTheNewestEntryOfTheSameKindCountsAsADuplicate) {
  struct Case {
    const char* name;
    QList<std::pair<Type, QString>> before;
    std::pair<Type, QString> added;
    QStringList expected;  // newest first
  };
  // In the first case the list is c, b, a before the add. The newest clipboard entry is "a", two
  // places down, so a second "a" is dropped and the order stays. In the second case the newest
  // clipboard entry is "b", so "a" is added again and appears twice.
  const QList<Case> cases = {
      {"same as newest clipboard entry, with other kinds added since",
       {{Type::clipboard, "a"}, {Type::voice, "b"}, {Type::file, "/tmp/c"}},
       {Type::clipboard, "a"},
       {"/tmp/c", "b", "a"}},
      {"same as an older clipboard entry",
       {{Type::clipboard, "a"}, {Type::clipboard, "b"}},
       {Type::clipboard, "a"},
       {"a", "b", "a"}},
      {"same text, other kind", {{Type::clipboard, "same"}}, {Type::voice, "same"}, {"same", "same"}},
      {"same after trimming", {{Type::voice, "x"}}, {Type::voice, " x \n"}, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = makeStore();
    // The cases share one history file, so the store has just loaded what the case before it
    // saved. Emptying the list keeps that from counting as a duplicate or adding to the size.
    store->setEntries({});
    for (const auto& [type, text] : c.before) store->addEntry(type, text);
    store->addEntry(c.added.first, c.added.second);
    EXPECT_EQ(texts(*store), c.expected);
    EXPECT_EQ(fileArray().size(), c.expected.size());
  }
}

TEST_F(CopyHistoryStoreTest, TheThousandAndFirstEntryDropsTheOldest) {
  QJsonArray full;
  // Newest first and one second apart. The oldest is only 999 seconds old, so the age limit
  // removes nothing and the cap alone is tested.
  for (int i = 0; i < 1000; ++i) {
    full.append(element(json::encodeUuid(QUuid::createUuid()), "clipboard", QString("entry %1").arg(i),
                        clock.now().addSecs(-i)));
  }
  writeHistoryFile(full);
  auto store = makeStore();
  ASSERT_EQ(store->entries().size(), 1000);

  store->addEntry(Type::voice, "newest");
  ASSERT_EQ(store->entries().size(), 1000);
  EXPECT_EQ(store->entries().first().text, "newest");
  // The file held "entry 0" to "entry 999". The new entry takes the first place and pushes out
  // "entry 999", which leaves "entry 998" last.
  EXPECT_EQ(store->entries().last().text, "entry 998");
  const QJsonArray saved = fileArray();
  ASSERT_EQ(saved.size(), 1000);
  EXPECT_EQ(saved.first().toObject()["text"].toString(), "newest");
  EXPECT_EQ(saved.last().toObject()["text"].toString(), "entry 998");
}

// Age is checked when a store loads, with no add needed, and the shortened list is saved right
// then. When nothing is too old, loading must not write at all.
TEST_F(CopyHistoryStoreTest, StartDropsEntriesOlderThanThirtyDaysAndRewritesOnlyThen) {
  // The limit is inclusive: an entry exactly maxAgeSeconds old stays, and one a single millisecond
  // older goes.
  const QDateTime boundary = clock.now().addSecs(-CopyHistoryStore::maxAgeSeconds);
  const QString keptId = json::encodeUuid(QUuid::createUuid());
  writeHistoryFile(
      QJsonArray{element(keptId, "voice", "exactly thirty days", boundary),
                 element(json::encodeUuid(QUuid::createUuid()), "voice", "a moment older", boundary.addMSecs(-1))});
  {
    // Scoped so that this store is gone before the test replaces the file; otherwise two stores
    // would be looking after it.
    auto store = makeStore();
    EXPECT_EQ(texts(*store), QStringList{"exactly thirty days"});
  }
  const QByteArray rewritten = fileBytes();
  EXPECT_EQ(QJsonDocument::fromJson(rewritten).array().size(), 1) << "the prune must be saved";

  // Nothing to remove: the file keeps its bytes.
  writeHistoryFile(QJsonArray{element(keptId, "voice", "recent", clock.now())});
  const QByteArray before = fileBytes();
  auto store = makeStore();
  EXPECT_EQ(store->entries().size(), 1);
  // The file was written indented, so even a save of the identical entry would show here as
  // changed bytes.
  EXPECT_EQ(fileBytes(), before);
}

// Loading takes entries as they stand: no sorting by date and no trimming, unlike addEntry. Saving
// has a fixed form: compact JSON, four keys, an upper-case id and a date in seconds.
TEST_F(CopyHistoryStoreTest, LoadsEntriesInFileOrderAndWritesTheFileFormat) {
  const QUuid older = QUuid::createUuid();
  const QUuid newer = QUuid::createUuid();
  // The file's order is the list's, even when the dates disagree.
  writeHistoryFile(QJsonArray{element(json::encodeUuid(older).toLower(), "file", "/a\n/b", clock.now().addSecs(-50)),
                              element(json::encodeUuid(newer), "clipboard", "  kept as stored ", clock.now())});
  auto store = makeStore();
  ASSERT_EQ(store->entries().size(), 2);
  // The id was stored in lower case and still matches, so reading ignores case although writing
  // uses capitals.
  EXPECT_EQ(store->entries()[0].id, older);
  EXPECT_EQ(store->entries()[0].type, Type::file);
  EXPECT_EQ(store->entries()[1].text, "  kept as stored ");

  // A step with a half second in it makes sure that fractions of a second survive the encoding of
  // the date.
  clock.advance(1.5);
  store->addEntry(Type::voice, "fresh");
  const QByteArray bytes = fileBytes();
  EXPECT_FALSE(bytes.contains('\n')) << "compact JSON";
  const QJsonObject first = QJsonDocument::fromJson(bytes).array().first().toObject();
  // QJsonObject returns its keys sorted, so this checks which keys exist and says nothing about
  // their order in the file.
  EXPECT_EQ(QStringList(first.keys()), (QStringList{"createdAt", "id", "text", "type"}));
  EXPECT_EQ(first["type"].toString(), "voice");
  EXPECT_EQ(first["id"].toString(), json::encodeUuid(store->entries()[0].id));
  EXPECT_EQ(first["id"].toString(), first["id"].toString().toUpper());
  EXPECT_DOUBLE_EQ(first["createdAt"].toDouble(), json::encodeDate(clock.now()));
  // Pins the epoch: dates count seconds from the start of 2001 in UTC. The cast drops the fraction
  // because secsTo returns whole seconds.
  EXPECT_EQ(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(clock.now()),
            qint64(first["createdAt"].toDouble()));
}

TEST_F(CopyHistoryStoreTest, ABadElementCostsOnlyThatElementAndTheFileIsKeptAsideBeforeItIsLost) {
  const QString good = json::encodeUuid(QUuid::createUuid());
  // Made complete and then stripped of its text, so that the missing key is the one thing wrong
  // with it.
  QJsonObject missingText = element(json::encodeUuid(QUuid::createUuid()), "voice", "x", clock.now());
  missingText.remove("text");
  writeHistoryFile(QJsonArray{
      element(good, "voice", "survives", clock.now()),
      element(json::encodeUuid(QUuid::createUuid()), "image", "unknown kind", clock.now()),
      element("not-a-uuid", "voice", "bad id", clock.now()),
      missingText,
      QJsonValue("not an object"),
      element(json::encodeUuid(QUuid::createUuid()), "clipboard", "survives too", clock.now()),
  });
  const QByteArray original = fileBytes();
  auto store = makeStore();
  EXPECT_EQ(texts(*store), (QStringList{"survives", "survives too"}));
  // Four of the six elements are rejected: the unknown type, the bad id, the missing text and the
  // bare string.
  EXPECT_TRUE(log.join('\n').contains("skipped 4")) << log.join('\n').toStdString();
  EXPECT_EQ(fileBytes(), original) << "untouched until a save";
  EXPECT_TRUE(store->setAsidePath.isEmpty());

  store->addEntry(Type::voice, "new");
  // Two survivors and the new entry. This save is the first to lose the four rejected elements, so
  // the original has to be set aside before it.
  EXPECT_EQ(fileArray().size(), 3);
  ASSERT_FALSE(store->setAsidePath.isEmpty());
  QFile aside(store->setAsidePath);
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), original) << "the elements the save dropped are still on disk";

  // By now the file holds only what the store wrote itself, so there is nothing further to
  // preserve and no second copy may appear.
  store->addEntry(Type::voice, "newer");
  EXPECT_EQ(fileArray().size(), 4);
  EXPECT_EQ(QDir(dataDir.path()).entryList({"copy-history.unreadable-*"}).size(), 1) << "kept aside once";
}

// Here the JSON breaks off and nothing can be parsed, so the list starts empty. Loading alone
// leaves the file as it is; the first save is what moves or copies it out of the way.
TEST_F(CopyHistoryStoreTest, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
  const QByteArray damaged = "[{\"id\": \"trunc";
  writeHistoryFile(damaged);
  auto store = makeStore();
  EXPECT_TRUE(store->entries().isEmpty());
  EXPECT_EQ(fileBytes(), damaged) << "untouched until a save";

  store->addEntry(Type::clipboard, "first after damage");
  EXPECT_EQ(fileArray().size(), 1);
  ASSERT_FALSE(store->setAsidePath.isEmpty());
  // The kept file sits next to the history, where a user would look for it.
  EXPECT_EQ(QFileInfo(store->setAsidePath).absolutePath(), QFileInfo(historyFile()).absolutePath());
  QFile aside(store->setAsidePath);
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), damaged);
  EXPECT_TRUE(log.join('\n').contains(store->setAsidePath));

  // Only once: later saves just write.
  store->addEntry(Type::clipboard, "second");
  EXPECT_EQ(QDir(dataDir.path()).entryList({"copy-history.unreadable-*"}).size(), 1);
}

// Too many entries is a different reason for keeping the original than damage, and the name of the
// kept file shows which it was: "over-cap" here, "unreadable" elsewhere.
TEST_F(CopyHistoryStoreTest, AHistoryOverTheCapIsKeptWholeBeforeTheFirstSaveTrimsIt) {
  QJsonArray array;
  for (int i = 0; i < 10000; ++i) {
    // The oldest entry is 9,999 seconds old, under three hours, so the age limit plays no part in
    // the trimming.
    array.append(element(json::encodeUuid(QUuid::createUuid()), "voice", QString::number(i), clock.now().addSecs(-i)));
  }
  writeHistoryFile(QJsonDocument(array).toJson(QJsonDocument::Compact));
  const QByteArray original = fileBytes();
  auto store = makeStore();
  EXPECT_EQ(store->entries().size(), 1000);
  store->addEntry(Type::voice, "new");
  EXPECT_EQ(fileArray().size(), 1000);
  ASSERT_FALSE(store->setAsidePath.isEmpty());
  EXPECT_TRUE(QFileInfo(store->setAsidePath).fileName().startsWith("copy-history.over-cap-"));
  EXPECT_EQ(readAll(store->setAsidePath), original) << "the 9,000 entries the save dropped are kept";

  store->addEntry(Type::voice, "newer");
  EXPECT_EQ(QDir(dataDir.path()).entryList({"copy-history.over-cap-*"}).size(), 1) << "kept aside once";
  // A history at the cap is nothing to keep.
  auto reopened = makeStore();
  reopened->addEntry(Type::voice, "newest");
  // The pattern matches kept files of either kind but not copy-history.json, which has no hyphen
  // after its dot. One match means the reopened store added none.
  EXPECT_EQ(QDir(dataDir.path()).entryList({"copy-history.*-*"}).size(), 1);
}

// What a home folder may hold where the history file should be.
enum class Standing { fifo, linkToZero, folder, linkToDamaged, linkToValid, oversized };

// The store reads what it finds only if that is a history of acceptable size, directly or through
// a link. Anything else is moved aside whole at the next save and replaced with a regular file.
TEST_F(CopyHistoryStoreTest, WhateverStandsWhereTheFileShouldBeIsReadOnlyWhenItIsAHistory) {
  const QByteArray damagedBytes = "[{\"id\": \"trunc";
  QJsonArray validArray{element(json::encodeUuid(QUuid::createUuid()), "voice", "linked", clock.now())};
  const QByteArray validBytes = QJsonDocument(validArray).toJson(QJsonDocument::Compact);
  for (const Standing standing : {Standing::fifo, Standing::linkToZero, Standing::folder, Standing::linkToDamaged,
                                  Standing::linkToValid, Standing::oversized}) {
    SCOPED_TRACE(static_cast<int>(standing));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("history.json");
    const QByteArray path = QFile::encodeName(historyFile());
    switch (standing) {
      case Standing::fifo:
        ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        break;
      case Standing::linkToZero:
        // Reading this target has no end, so a loader that read until end of file would not come
        // back.
        ASSERT_TRUE(QFile::link("/dev/zero", historyFile()));
        break;
      case Standing::folder:
        ASSERT_TRUE(QDir().mkpath(historyFile()));
        break;
      case Standing::linkToDamaged:
      case Standing::linkToValid: {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(standing == Standing::linkToValid ? validBytes : damagedBytes);
        file.close();
        ASSERT_TRUE(QFile::link(target, historyFile()));
        break;
      }
      case Standing::oversized: {
        QFile file(historyFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the read limit. Resizing sets the length without writing the content, so
        // the case stays cheap even with a large limit.
        ASSERT_TRUE(file.resize(storeReadLimits::copyHistory + 1));
        break;
      }
    }
    // In the background, as the app loads it: a FIFO would hold the writer's thread for good.
    auto store = makeStore(CopyHistoryStore::Loading::inBackground);
    // The add must follow the load, so that the save below already knows what stood at the path.
    ASSERT_TRUE(wendril::test::spinUntil([&] { return store->isLoaded(); }));
    store->addEntry(Type::voice, "new");
    settle();
    // A link to a valid history is respected, as for a user who keeps the file elsewhere: it is
    // read, and saves go to its target.
    if (standing == Standing::linkToValid) {
      EXPECT_TRUE(QFileInfo(historyFile()).isSymLink()) << "the link stays";
      EXPECT_EQ(texts(*store), (QStringList{"new", "linked"}));
      EXPECT_EQ(QJsonDocument::fromJson(readAll(target)).array().size(), 2) << "written through the link";
      EXPECT_TRUE(store->setAsidePath.isEmpty());
    } else {
      EXPECT_EQ(texts(*store), QStringList{"new"});
      ASSERT_FALSE(store->setAsidePath.isEmpty());
      // Tells a move from a copy: a moved link is still a link, whereas a copy of what it points
      // to would be a regular file.
      EXPECT_EQ(QFileInfo(store->setAsidePath).isSymLink(),
                standing == Standing::linkToZero || standing == Standing::linkToDamaged)
          << "moved as it is";
      EXPECT_FALSE(QFileInfo(historyFile()).isSymLink());
      EXPECT_EQ(fileArray().size(), 1) << "a history file of its own in its place";
      if (standing == Standing::linkToDamaged) {
        EXPECT_EQ(readAll(target), damagedBytes) << "the target is not touched";
        // Reads through the moved link, which still leads to the same untouched target.
        EXPECT_EQ(readAll(store->setAsidePath), damagedBytes);
      }
      EXPECT_TRUE(log.join('\n').contains(store->setAsidePath)) << log.join('\n').toStdString();
    }
    // Gone before the folder is emptied, so no writer of this case can put a file back under the
    // next one.
    store.reset();
    // The System filter is needed to list FIFOs, which a plain listing leaves out. One left behind
    // would make the next case's mkfifo or link fail.
    for (const QFileInfo& info :
         QDir(dataDir.path()).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      // isDir() follows links, so the link check keeps the recursive removal to real folders. A
      // link is removed as a link, without touching its target.
      if (info.isDir() && !info.isSymLink()) {
        QDir(info.absoluteFilePath()).removeRecursively();
      } else {
        QFile::remove(info.absoluteFilePath());
      }
    }
    // The log check looks through all lines, so lines from an earlier case must not be there to
    // satisfy it.
    log.clear();
  }
}

// After the first save the file is replaced by a link to the user's notes, by a FIFO, or edited by
// another program: the next save writes a history of the store's own, the link or FIFO moved aside
// as it is and an edited file kept as a copy; the notes stay as they were, and the log says so.
TEST_F(CopyHistoryStoreTest, WhatIsPutInTheFilesPlaceAfterASaveIsKeptAsideAndNeverWrittenThrough) {
  const QByteArray notes = "# My notes\n- oats\n";
  for (const StandingChange found : {StandingChange::link, StandingChange::notAFile, StandingChange::changed}) {
    SCOPED_TRACE(int(found));
    QTemporaryDir home;
    const QString notesPath = home.filePath("notes.md");
    ASSERT_TRUE(writeFileAtomically(notesPath, notes));
    // Removes the history of the previous turn, so that each store starts empty and two adds make
    // exactly two entries.
    QFile::remove(historyFile());
    log.clear();
    auto store = makeStore();
    store->addEntry(CopyHistoryEntryType::voice, "first");
    settle();
    // Remembered as the store left it, to compare later with the copy kept of the edited file.
    const QByteArray written = readAll(historyFile());
    ASSERT_FALSE(written.isEmpty());
    switch (found) {
      case StandingChange::link:
        ASSERT_TRUE(QFile::remove(historyFile()));
        ASSERT_TRUE(QFile::link(notesPath, historyFile()));
        break;
      case StandingChange::notAFile:
        ASSERT_TRUE(QFile::remove(historyFile()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(historyFile()).constData(), 0600), 0);
        break;
      default: {
        QFile file(historyFile());
        // A trailing line feed leaves the JSON valid and the entries the same, so the change can
        // be noticed only from the file itself, not from its entries.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
      }
    }
    store->addEntry(CopyHistoryEntryType::voice, "second");
    settle();
    EXPECT_EQ(readAll(notesPath), notes);
    EXPECT_FALSE(QFileInfo(historyFile()).isSymLink());
    // "first" is still in the list in memory, so both entries reach the new file even where the
    // old one was replaced by a link or a FIFO.
    EXPECT_EQ(fileArray().size(), 2);
    ASSERT_FALSE(store->setAsidePath.isEmpty()) << log.join('\n').toStdString();
    // Only the link case leaves a link behind; the FIFO moves as a FIFO, and the edited file is
    // kept as a regular copy.
    EXPECT_EQ(QFileInfo(store->setAsidePath).isSymLink(), found == StandingChange::link);
    if (found == StandingChange::link) {
      EXPECT_EQ(QFileInfo(store->setAsidePath).symLinkTarget(), notesPath);
    }
    if (found == StandingChange::changed) {
      EXPECT_EQ(readAll(store->setAsidePath), written + "\n");
    }
    EXPECT_TRUE(log.join('\n').contains(store->setAsidePath)) << log.join('\n').toStdString();
    store.reset();
    // The next turn reuses the folder, so the kept files are cleared here. AllEntries with System
    // also finds the link and the FIFO.
    for (const QString& name :
         QDir(QFileInfo(historyFile()).path()).entryList({"copy-history.*-*"}, QDir::AllEntries | QDir::System)) {
      QFile::remove(QFileInfo(historyFile()).dir().filePath(name));
    }
  }
}

// The history file edited by hand while the app runs: an entry removed there (a copied password)
// stays removed through every later save, and in the list; one added there is kept, in its place.
// Also on a FUSE disk that renames nothing, where one mounts.
TEST_F(CopyHistoryStoreTest, AnEntryRemovedFromTheFileByHandWhileTheAppRunsStaysRemoved) {
  for (const bool fuse : {false, true}) {
    SCOPED_TRACE(fuse ? "on a disk that renames nothing" : "on a plain disk");
    std::optional<wendril::test::NoRenameDisk> disk;
    if (fuse) {
      disk.emplace();
      // The plain disk has already been tested in the first turn, so a machine without FUSE ends
      // the loop here instead of skipping the whole test. The environment is still unchanged at
      // this point.
      if (!disk->isMounted()) break;
      // Points the next store at the other disk. From here on historyFile() still names the
      // fixture's folder, which is why this test reads through its own path.
      qputenv("WENDRIL_DATA_DIR", disk->path().toUtf8());
    }
    const QString path = fuse ? disk->filePath("copy-history.json") : historyFile();
    const auto onDisk = [&] {
      settle();
      QStringList texts;
      for (const QJsonValue& value : QJsonDocument::fromJson(readAll(path)).array()) {
        texts.append(value.toObject()["text"].toString());
      }
      return texts;
    };
    log.clear();
    auto store = makeStore();
    for (const char* text : {"a", "the password", "c"}) {
      store->addEntry(Type::clipboard, QString::fromLatin1(text));
      // Spaces the dates five seconds apart: "a" at 0, the password at 5, "c" at 10, with the
      // clock left at 15.
      clock.advance(5);
    }
    ASSERT_EQ(onDisk(), (QStringList{"c", "the password", "a"}));
    QJsonArray edited;
    for (const QJsonValue& value : QJsonDocument::fromJson(readAll(path)).array()) {
      if (value.toObject()["text"].toString() != "the password") edited.append(value);
    }
    // Dated two seconds back, at 13 on that scale, which is newer than "c" at 10 and older than
    // the next add at 15. Its expected place is therefore between those two.
    edited.insert(0, element(json::encodeUuid(QUuid::createUuid()), "clipboard", "added by hand",
                             clock.now().addSecs(-2)));
    {
      // In place, as an editor that keeps the file does.
      QFile file(path);
      // Truncating and rewriting keeps the same file at the path, unlike an editor that saves by
      // replacing it, so the store has to notice the change by more than the file's identity.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QJsonDocument(edited).toJson());
    }

    store->addEntry(Type::voice, "said after the edit");
    const QStringList expected{"said after the edit", "added by hand", "c", "a"};
    EXPECT_EQ(onDisk(), expected) << log.join('\n').toStdString();
    // The list in memory must drop the password as well; if it stayed there, a later save could
    // bring it back to disk.
    EXPECT_EQ(texts(*store), expected);
    EXPECT_TRUE(log.join('\n').contains("was changed while Wendril ran")) << log.join('\n').toStdString();

    clock.advance(5);
    store->addEntry(Type::voice, "said later");
    EXPECT_EQ(onDisk(), QStringList{"said later"} + expected) << "the password is never written back";
    store.reset();
    // Back to the fixture's folder, so nothing after this turn uses the path of a disk that is
    // about to go away.
    qputenv("WENDRIL_DATA_DIR", dataDir.path().toUtf8());
  }
}

// The first store starts with no file and the second with a valid one. Neither is a reason to set
// anything aside.
TEST_F(CopyHistoryStoreTest, TheFileIsNotSetAsideWhenItIsMerelyMissingOrValid) {
  auto store = makeStore();
  store->addEntry(Type::voice, "a");
  auto reopened = makeStore();
  reopened->addEntry(Type::voice, "b");
  EXPECT_TRUE(QDir(dataDir.path()).entryList({"copy-history.unreadable-*"}).isEmpty());
  EXPECT_EQ(texts(*reopened), (QStringList{"b", "a"}));
}

TEST_F(CopyHistoryStoreTest, ThePollRecordsClipboardChangesOnlyOnce) {
  // Placed before the store exists: it takes the change count as it finds it, so this content
  // counts as already seen.
  copyElsewhere({{"text/plain", QByteArray("on the clipboard before start")}});
  auto store = makeStore();
  // Called directly instead of waiting for the timer, which keeps the test fast; the timer's
  // interval and state are checked separately below.
  store->checkPasteboard();
  EXPECT_TRUE(store->entries().isEmpty()) << "what is there at start is never recorded";
  EXPECT_EQ(store->pollTimer->interval(), 800);
  EXPECT_TRUE(store->pollTimer->isActive());

  copyElsewhere({{"text/plain", QByteArray("  copied text \n")}});
  store->checkPasteboard();
  // The change count has not moved since the first look, so this one has nothing to record.
  store->checkPasteboard();
  EXPECT_EQ(texts(*store), QStringList{"copied text"});
  EXPECT_EQ(store->entries().first().type, Type::clipboard);

  // The paster offers the user's copy again around a dictation, after a dictation left on the
  // clipboard: that is no new copy. One the poll missed before the offer is recorded.
  pasteboard.writeString(QStringLiteral("dictated"));
  store->checkPasteboard();
  // The newest clipboard entry is "dictated" by now, so the duplicate rule would let "copied text"
  // in again. Only the recognition of a re-offer keeps it out.
  pasteboard.reofferItems({{{QStringLiteral("text/plain"), QByteArray("copied text")}}});
  store->checkPasteboard();
  store->addEntry(Type::voice, QStringLiteral("spoken"));
  pasteboard.reofferItems({{{QStringLiteral("text/plain"), QByteArray("copied text")}}});
  store->checkPasteboard();
  EXPECT_EQ(texts(*store), (QStringList{"spoken", "dictated", "copied text"}));
  // No look happens between the copy and the re-offer, so the re-offer is the first the store sees
  // of this text, and it must be recorded.
  copyElsewhere({{"text/plain", QByteArray("copied again")}});
  pasteboard.reofferItems({{{QStringLiteral("text/plain"), QByteArray("copied again")}}});
  store->checkPasteboard();
  EXPECT_EQ(texts(*store), (QStringList{"copied again", "spoken", "dictated", "copied text"}));
}

TEST_F(CopyHistoryStoreTest, ThePollTellsFilesTextAndImagesApart) {
  struct Case {
    const char* name;
    FakePasteboard::Item item;
    std::optional<std::pair<Type, QString>> recorded;
  };
  // File links win over the text beside them: the links are percent-decoded into paths and joined
  // with line feeds. A list without file links falls back to the text, and content with neither
  // usable text nor files records nothing.
  const QList<Case> cases = {
      {"two files copied together",
       {{"text/uri-list", QByteArray("file:///home/u/a%20b.txt\r\nfile:///home/u/c.png\r\n")},
        {"text/plain", QByteArray("a b.txt")}},
       std::pair{Type::file, QString("/home/u/a b.txt\n/home/u/c.png")}},
      {"a web link with its text",
       {{"text/uri-list", QByteArray("https://example.org/\r\n")}, {"text/plain", QByteArray("https://example.org/")}},
       std::pair{Type::clipboard, QString("https://example.org/")}},
      {"utf-8 text",
       {{"text/plain;charset=utf-8", QString("caf\u00e9").toUtf8()}},
       std::pair{Type::clipboard, QString("caf\u00e9")}},
      {"an image alone", {{"image/png", QByteArray("\x89PNG")}}, std::nullopt},
      {"blank text", {{"text/plain", QByteArray(" \n ")}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = makeStore();
    store->setEntries({});
    copyElsewhere(c.item);
    store->checkPasteboard();
    if (!c.recorded) {
      EXPECT_TRUE(store->entries().isEmpty());
    } else {
      ASSERT_EQ(store->entries().size(), 1);
      EXPECT_EQ(store->entries().first().type, c.recorded->first);
      EXPECT_EQ(store->entries().first().text, c.recorded->second);
    }
    // The change is consumed either way.
    EXPECT_EQ(store->clipboardChangeCount, pasteboard.count);
  }
}

// When in doubt the copy is dropped: a hint that is offered but can't be read counts the same as a
// secret one. Only a missing hint, or one read in full that says something else, lets the text in.
TEST_F(CopyHistoryStoreTest, ACopyIsKeptOnlyWhenItsSecretMarkIsReadAndIsNotSecret) {
  enum class Mark { absent, secret, secretWithNewline, other, refused, neverSent };
  const QList<std::tuple<const char*, Mark, bool>> cases = {
      {"no mark", Mark::absent, true},
      {"marked secret", Mark::secret, false},
      {"marked secret, with a line feed", Mark::secretWithNewline, false},
      {"a mark that says something else", Mark::other, true},
      {"a mark its owner refuses to send", Mark::refused, false},
      {"a mark its owner never sends", Mark::neverSent, false},
  };
  for (const auto& [name, mark, kept] : cases) {
    SCOPED_TRACE(name);
    auto store = makeStore();
    store->setEntries({});
    // The fake clipboard outlives each case, so a type silenced in one would stay silent in the
    // next.
    pasteboard.silentTypes.clear();
    FakePasteboard::Item item{{"text/plain", QByteArray("hunter2")}};
    const QString hint = "x-kde-passwordManagerHint";
    switch (mark) {
      case Mark::absent:
        break;
      case Mark::secret:
        item.append({hint, QByteArray("secret")});
        break;
      case Mark::secretWithNewline:
        item.append({hint, QByteArray("secret\n")});
        break;
      case Mark::other:
        item.append({hint, QByteArray("public")});
        break;
      case Mark::refused:
        // The type is offered but carries no data, which differs from not being offered at all, as
        // in the "no mark" case.
        item.append({hint, std::nullopt});
        break;
      case Mark::neverSent:
        item.append({hint, QByteArray("secret")});
        // The value is there in the fake but does not arrive, so the store can decide only from
        // the missing answer.
        pasteboard.silentTypes.insert(hint);
        break;
    }
    copyElsewhere(item);
    store->checkPasteboard();
    EXPECT_EQ(texts(*store), kept ? QStringList{"hunter2"} : QStringList{});
  }
}

TEST_F(CopyHistoryStoreTest, AnOwnerThatDoesNotAnswerCostsOneLookAndNothingIsKept) {
  auto store = makeStore();
  pasteboard.ownerSilent = true;
  copyElsewhere({{"text/plain", QByteArray("held back")}});
  store->checkPasteboard();
  EXPECT_TRUE(store->entries().isEmpty());
  // Taking the count as seen keeps the poll from asking a silent owner about the same copy again
  // and again.
  EXPECT_EQ(store->clipboardChangeCount, pasteboard.count) << "the change is consumed";
  EXPECT_TRUE(log.join('\n').contains("did not say what it holds")) << log.join('\n').toStdString();

  // Text offered and never sent is passed over the same way.
  pasteboard.ownerSilent = false;
  pasteboard.silentTypes = {"text/plain"};
  copyElsewhere({{"text/plain", QByteArray("also held back")}});
  store->checkPasteboard();
  EXPECT_TRUE(store->entries().isEmpty());
  // One read for each of the two copies, so neither failure was retried.
  EXPECT_EQ(pasteboard.reads, 2);
}

// A look that saw the clipboard change owner twice keeps nothing and blames no owner; the next
// look keeps the newest copy.
TEST_F(CopyHistoryStoreTest, ALookThatSawTheOwnerKeepChangingLeavesTheCopyToTheNextLook) {
  auto store = makeStore();
  pasteboard.ownerChanging = true;
  copyElsewhere({{"text/plain", QByteArray("mid-change")}});
  store->checkPasteboard();
  EXPECT_TRUE(store->entries().isEmpty());
  // The owner was not at fault here, so the message about a silent owner must not appear.
  EXPECT_FALSE(log.join('\n').contains("did not say what it holds")) << log.join('\n').toStdString();

  pasteboard.ownerChanging = false;
  copyElsewhere({{"text/plain", QByteArray("newest")}});
  store->checkPasteboard();
  EXPECT_EQ(texts(*store), QStringList{"newest"});
}

TEST_F(CopyHistoryStoreTest, TextsLargerThanOneMebibyteAreNotKeptAndTheLogHoldsNoneOfThem) {
  const qint64 cap = CopyHistoryStore::maxTextBytes;
  struct Case {
    const char* name;
    FakePasteboard::Item item;
    bool kept;
  };
  // The limit is in UTF-8 bytes. The third case has 524,289 characters of two bytes each,
  // 1,048,578 bytes in all, so it is over the limit with about half as many characters. In the
  // last case the path list is too long, and the short text beside it must not be stored instead.
  const QList<Case> cases = {
      {"exactly 1 MiB", {{"text/plain", QByteArray(cap, 'a')}}, true},
      {"one byte more", {{"text/plain", QByteArray(cap + 1, 'a')}}, false},
      {"fewer characters than bytes", {{"text/plain", QString(cap / 2 + 1, QChar(0xE9)).toUtf8()}}, false},
      {"a list of files that long",
       {{"text/uri-list", "file:///tmp/" + QByteArray(cap, 'a')}, {"text/plain", QByteArray("a")}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto store = makeStore();
    store->setEntries({});
    copyElsewhere(c.item);
    store->checkPasteboard();
    EXPECT_EQ(store->entries().size(), c.kept ? 1 : 0);
    if (!c.kept) {
      // Exactly one line for the skipped copy, which is why the log is emptied at the start of the
      // case.
      ASSERT_EQ(log.size(), 1);
      EXPECT_TRUE(log.first().contains("skipped")) << log.first().toStdString();
      EXPECT_LT(log.first().size(), 200) << "the log names the size, never the text";
    }
  }

  // A dictation that long is not kept either.
  auto store = makeStore();
  store->setEntries({});
  store->addEntry(Type::voice, "  " + QString(cap + 1, 'b') + "  ");
  EXPECT_TRUE(store->entries().isEmpty());
  // Three bytes over the limit as passed in, exactly at it once the two spaces and the line feed
  // are trimmed, so it is kept.
  store->addEntry(Type::voice, "  " + QString(cap, 'b') + "\n");
  EXPECT_EQ(store->entries().size(), 1) << "the cap counts the trimmed text";
}

TEST_F(CopyHistoryStoreTest, OneLookAtATimeAndAStoreGoneBeforeTheAnswerIsLeftAlone) {
  auto store = makeStore();
  // Reads now stay unanswered until released, which stands in for a slow clipboard owner.
  pasteboard.holdReads = true;
  copyElsewhere({{"text/plain", QByteArray("first")}});
  store->checkPasteboard();
  copyElsewhere({{"text/plain", QByteArray("second")}});
  store->checkPasteboard();
  EXPECT_EQ(pasteboard.reads, 1) << "the second change waits for the first answer";

  // The answer tells what the clipboard holds when the owner answers.
  pasteboard.releaseReads();
  EXPECT_EQ(texts(*store), QStringList{"second"});
  pasteboard.holdReads = false;
  // The second change has not been looked at in its own right, so this look does read again. It
  // finds the text that the late answer already brought, and the duplicate rule keeps the list at
  // one entry.
  store->checkPasteboard();
  EXPECT_EQ(pasteboard.reads, 2);
  EXPECT_EQ(texts(*store), QStringList{"second"});

  pasteboard.holdReads = true;
  copyElsewhere({{"text/plain", QByteArray("third")}});
  store->checkPasteboard();
  // The store goes away with a read still in flight. The answer released below must find that out
  // and do nothing; there is no value to compare, only that it doesn't reach into the destroyed
  // store.
  store.reset();
  pasteboard.releaseReads();
}

TEST_F(CopyHistoryStoreTest, SavesRunOnTheStoresThreadAndTheNewestListIsWhatLands) {
  auto store = makeStore();
  store->addEntry(Type::voice, "first");
  // Reading through fileBytes() also makes sure that "first" is written before the writer is held
  // up.
  const QByteArray before = fileBytes();
  // The store's thread is busy with something else until the gate opens.
  QSemaphore gate;
  // Opens the gate if an assertion leaves the test early; the store's thread would otherwise stay
  // blocked on it. Declared after the store and the gate, so it runs before either is destroyed.
  auto open = qScopeGuard([&gate] { gate.release(); });
  store->fileWriter().submit("held", [&gate] {
    gate.acquire();
    return QString();
  });
  store->addEntry(Type::voice, "second");
  store->addEntry(Type::clipboard, "third");
  // The newest entry, "third", is all that remains, so the list to be written now differs from
  // what each add would have saved.
  store->setEntries({store->entries().first()});
  store->save();
  // Read directly, because fileBytes() would wait for the writer, and the writer waits for the
  // gate.
  QFile file(historyFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before) << "the adds returned before anything was written";

  // The gate is opened by hand here, so the guard must not release it a second time.
  open.dismiss();
  gate.release();
  const QJsonArray saved = fileArray();
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved.first().toObject()["text"].toString(), "third");
}

TEST_F(CopyHistoryStoreTest, AFullDiskKeepsTheEarlierFileAndTheListInMemory) {
  wendril::test::SmallDisk disk(256 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  // Set before the store is made, since the store works out its path from the data folder.
  qputenv("WENDRIL_DATA_DIR", disk.path().toUtf8());
  const QString path = disk.filePath("copy-history.json");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written while there is still room and closed at the end of the block, so that the disk is
    // filled with a complete history already on it.
    file.write(QJsonDocument(QJsonArray{element(json::encodeUuid(QUuid::createUuid()), "voice", "kept", clock.now())})
                   .toJson(QJsonDocument::Compact));
  }
  auto readBack = [&] {
    settle();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray original = readBack();
  auto store = makeStore();
  // Makes sure the store really works on the small disk; on the fixture's folder the full disk
  // would have no effect.
  ASSERT_EQ(store->saveURL, path);
  ASSERT_TRUE(disk.fill());

  store->addEntry(Type::voice, "said while the disk was full");
  // A failed save must leave the earlier file whole, neither cut short nor emptied.
  EXPECT_EQ(readBack(), original);
  EXPECT_EQ(texts(*store), (QStringList{"said while the disk was full", "kept"}));
  EXPECT_TRUE(log.join('\n').contains("could not save")) << log.join('\n').toStdString();

  disk.unfill();
  store->addEntry(Type::voice, "said after");
  // "kept", the entry whose save failed and the new one: a save writes the whole list, so the next
  // that succeeds makes up for the one that failed.
  EXPECT_EQ(QJsonDocument::fromJson(readBack()).array().size(), 3);
}

// The disk full for 20 s, and no change after: the save is tried again on its own, and lands.
TEST_F(CopyHistoryStoreTest, ASaveRefusedByAFullDiskLandsOnceThereIsRoomWithoutANewChangeOrAQuit) {
  wendril::test::SmallDisk disk(256 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  qputenv("WENDRIL_DATA_DIR", disk.path().toUtf8());
  // The retry timing belongs to the writer class as a whole, not to one store, so it is set before
  // the store exists.
  BackgroundFileWriter::setRetryDelaysForTesting(BackgroundFileWriter::defaultRetryDelays);
  struct Reset {
    // A destructor rather than a last line, so that the long interval is put back even when an
    // assertion ends the test early.
    ~Reset() { BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::hours(1)); }
  } reset;
  const auto readBack = [&] {
    settle();
    QFile file(disk.filePath("copy-history.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  auto store = makeStore();
  store->addEntry(Type::voice, "said before");
  const QByteArray before = readBack();
  ASSERT_FALSE(before.isEmpty());
  ASSERT_TRUE(disk.fill());
  store->addEntry(Type::voice, "said while the disk was full");
  settle();
  // Moves the writer's own clock by hand, so retries fall due without any real waiting. Five and
  // then ten seconds pass with the disk still full.
  BackgroundFileWriter::advanceClockForTesting(std::chrono::seconds(5));
  BackgroundFileWriter::advanceClockForTesting(std::chrono::seconds(10));
  EXPECT_EQ(readBack(), before) << "still refused";
  disk.unfill();
  // There is room now, and no further add follows: if the second entry reaches the file, a retry
  // put it there.
  BackgroundFileWriter::advanceClockForTesting(std::chrono::seconds(5));
  BackgroundFileWriter::advanceClockForTesting(std::chrono::seconds(25));
  EXPECT_EQ(QJsonDocument::fromJson(readBack()).array().size(), 2) << log.join('\n').toStdString();
}

TEST_F(CopyHistoryStoreTest, ABackgroundLoadKeepsWhatWasAddedMeanwhileAndSavesOnlyAfterIt) {
  writeHistoryFile(QJsonArray{element(json::encodeUuid(QUuid::createUuid()), "voice", "old one", clock.now()),
                              element(json::encodeUuid(QUuid::createUuid()), "voice", "old two", clock.now())});
  const QByteArray original = fileBytes();
  {
    auto store = makeStore(CopyHistoryStore::Loading::inBackground);
    // The load's answer comes on a later turn of the event loop, whatever its thread did.
    EXPECT_FALSE(store->isLoaded());
    store->addEntry(Type::voice, "said during start");
    EXPECT_EQ(texts(*store), QStringList{"said during start"});
    // Waits for the writer only. settle() would also run the event loop, which could deliver the
    // load and allow the save that must not have happened yet.
    store->waitForSaves();
    QFile file(historyFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original) << "nothing is written over a file not yet read";

    ASSERT_TRUE(wendril::test::spinUntil([&] { return store->isLoaded(); }));
    // What was added before the load stays in front, and the loaded entries follow in file order.
    EXPECT_EQ(texts(*store), (QStringList{"said during start", "old one", "old two"}));
    EXPECT_EQ(fileArray().size(), 3);
  }

  // Clearing before the file was read clears what it held.
  auto store = makeStore(CopyHistoryStore::Loading::inBackground);
  // An empty list set before the load is a decision, not just a list with nothing in it yet: the
  // entries that arrive later must not be merged back in.
  store->setEntries({});
  store->save();
  ASSERT_TRUE(wendril::test::spinUntil([&] { return store->isLoaded(); }));
  EXPECT_TRUE(store->entries().isEmpty());
  EXPECT_EQ(fileArray(), QJsonArray());
}

TEST(CopyHistoryEntryTest, RelativeTimeByAge) {
  const QDateTime created(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
  const CopyHistoryEntry entry{QUuid::createUuid(), CopyHistoryEntryType::voice, "t", created};
  // Ages are rounded down: 3,599 seconds are 59 full minutes and 86,399 seconds are 23 full hours.
  // A negative age, with the clock behind the creation date, also reads "Just now".
  const QList<std::pair<qint64, QString>> cases = {
      {-30, "Just now"}, {0, "Just now"},  {59, "Just now"},   {60, "1m ago"},
      {3599, "59m ago"}, {3600, "1h ago"}, {86399, "23h ago"},
  };
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(entry.relativeTime(created.addSecs(seconds)), expected) << seconds;
  }
  // From a full day on, the date itself is shown. The expected text is made with the same locale
  // and time zone as the machine running the test, so it holds anywhere.
  EXPECT_EQ(entry.relativeTime(created.addSecs(86400)),
            QLocale().toString(created.toLocalTime(), QLocale::ShortFormat));
}

}  // namespace
