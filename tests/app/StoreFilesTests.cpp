// Every store the app keeps on disk, together, as a session leaves them: what the files' modes
// are, and what a full disk does to them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/DebugLogStore.h"
#include "app/SingleInstance.h"
#include "app/UsageStatsStore.h"
#include "assistant/ChatNotes.h"
#include "core/AppPaths.h"
#include "core/BackgroundFileWriter.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/SettingsStore.h"
#include "history/CopyHistoryStore.h"
#include "input/ChordBindingStore.h"
#include "lab/TranscriptionLabStore.h"
#include "platform/linux/TriedModelFiles.h"
#include "speech/RecognizedVoiceStore.h"
#include "speech/TranscriptionLabSpeakerProfileStore.h"
#include "support/FakePasteboard.h"
#include "support/FatDisk.h"
#include "support/ManualClock.h"
#include "support/NoRenameDisk.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"
#include "support/SmallDisk.h"

namespace wendril {
namespace {

// Qt writes permissions as four hex digits: owner, user, group, others. This mask covers the last
// two, so 0x6644 & 0x00ff leaves 0x44 and counts as open, while 0x6600 leaves 0 and counts as
// private.
constexpr QFileDevice::Permissions others = QFileDevice::Permissions(0x00ff);

// Each call makes a fresh id and names the recording after it, so two entries made at the same
// clock reading still have separate files, as the second and third entries of the full disk test
// do. Where the order of entries is checked, the test advances the clock between them.
TranscriptionLabEntry labEntry(const test::ManualClock& clock) {
  TranscriptionLabEntry entry;
  entry.id = QUuid::createUuid();
  entry.createdAt = clock.now();
  entry.audioFileName = json::encodeUuid(entry.id) + QStringLiteral(".wav");
  entry.audioDuration = 1.0;
  entry.rawTranscription = QStringLiteral("what the user said");
  entry.speechModelID = QStringLiteral("openai_whisper-tiny.en");
  entry.cleanupModelName = QStringLiteral("Cleanup disabled");
  return entry;
}

// Each call makes a new id, so upserting a second voice adds a profile beside the first one and
// does not replace it.
RecognizedVoiceProfile voice(const QString& name, const test::ManualClock& clock) {
  RecognizedVoiceProfile profile;
  profile.id = QUuid::createUuid();
  profile.displayName = name;
  profile.embedding = {0.5f, -0.25f};
  profile.createdAt = profile.updatedAt = clock.now();
  profile.evidenceTranscript = QStringLiteral("said by ") + name;
  return profile;
}

// The fields are filled by position, so their order here has to follow the struct's. The label is
// given twice; the load check further down finds it again as the speakerID.
TranscriptionLabSpeakerProfile speaker(const QUuid& entry, const QString& label) {
  return {entry, label, label, false, std::nullopt, QStringLiteral("words")};
}

// Every file and folder below `root`, with the ones readable or writable by others named.
QStringList openToOthers(const QString& root) {
  QStringList open;
  // The iterator yields only what lies below the root, so the root is looked at by itself.
  if (QFileInfo(root).permissions() & others) open.append(root);
  // Hidden brings in names that start with a dot, which the writers' temporary files have. System
  // brings in what is neither a regular file nor a folder, such as a FIFO.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (QFileInfo(path).permissions() & others) open.append(path);
  }
  return open;
}

// Takes a snapshot of a tree, from path to full content. The map is sorted by path, so the keys of
// two snapshots can be compared directly, and hidden files are included so that a leftover
// temporary shows up as an extra key.
QMap<QString, QByteArray> filesBelow(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // A name ending in .filler is left out, so such a file appearing between two snapshots does
    // not count as a new one. A file that can't be read stays in the map with a marker as its
    // content, so it shows as a difference in bytes and not as a missing file.
    if (!path.endsWith(QStringLiteral(".filler"))) files.insert(path, readWholeFile(path).value_or("unreadable"));
  }
  return files;
}

// Sets the receiver of the stores found unwritable. What earlier rows of this process said while no
// receiver was set goes to the first one set: theirs, so it is taken and dropped first.
void receiveUnwritableStores(std::function<void(const QString& folder, const QString& reason)> receiver) {
  // Setting a receiver that ignores everything makes it the first one set, so it swallows the
  // earlier messages. Only then does the caller's receiver go in. Receivers passed here write into
  // a list of the test, so the tests set nullptr again when they are done.
  setUnwritableStoreReceiver([](const QString&, const QString&) {});
  setUnwritableStoreReceiver(std::move(receiver));
}

// The XDG configuration folder, where the settings file lives, pointed at a folder of the test.
class ScopedConfigHome {
 public:
  // The old value is read in the initialiser list, before the body overwrites it. The object has
  // to exist before a store asks for its default path, and is declared after the temporary folder
  // so that the variable is put back before that folder is removed.
  explicit ScopedConfigHome(const QString& path) : previous(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", path.toUtf8());
  }
  ~ScopedConfigHome() {
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Testing for null restores each case as it was.
    if (previous.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previous);
    }
  }

 private:
  QByteArray previous;
};

// Opens up the folders, the settings file and the debug log beforehand, runs the stores once in an
// inner scope, and looks at the modes after that scope has ended. The stores therefore have to
// tighten what they find as well as create new files privately.
TEST(StoreFiles, ASessionWithEveryStoreOnLeavesOnlyFilesAndFoldersOfTheOwner) {
  test::ScopedDataDir data;
  QTemporaryDir config;
  ScopedConfigHome configHome(config.path());
  // An older version left the folders open and a credential in the settings file, readable by all.
  ASSERT_TRUE(QFile::setPermissions(data.path(), QFileDevice::Permissions(0x7755)));
  // Asked for only after ScopedConfigHome has changed the environment. The check that the path
  // lies in the test's folder stops the test before it could overwrite the settings of the user
  // who runs it.
  const QString settingsPath = IniSettingsStore::defaultPath();
  ASSERT_TRUE(settingsPath.startsWith(config.path()));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath).absolutePath()));
  ASSERT_TRUE(QFile::setPermissions(QFileInfo(settingsPath).absolutePath(), QFileDevice::Permissions(0x7755)));
  {
    QFile old(settingsPath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[General]\nfennowChatApiKey=sk-left-over\ntrelloToken=left-over\n");
  }
  ASSERT_TRUE(QFile::setPermissions(settingsPath, QFileDevice::Permissions(0x6644)));
  const QString oldLog = AppPaths::path(QStringLiteral("debug-log.json"));
  // The temporary QFile creates the log and closes it at the end of the statement, so an empty
  // file stands there when its mode is widened and when DebugLogStore starts.
  ASSERT_TRUE(QFile(oldLog).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::setPermissions(oldLog, QFileDevice::Permissions(0x6644)));

  test::ManualClock clock;
  {
    // What the app does first.
    ASSERT_TRUE(makePrivateFolder(AppPaths::dataRoot()));
    // The settings and the lab get loggers made from this store's address. It is declared first in
    // the scope, so it is destroyed after both of them.
    DebugLogStore debugLog(250, std::nullopt, &clock);
    IniSettingsStore settings;
    settings.debugLogger = DebugLogStore::makeDirectLogger(&debugLog);
    ChordBindingStore chords(settings);
    // The result of saveChord tests true when there is something to report, so the assertion for
    // false means the chord was taken.
    ASSERT_FALSE(chords.saveChord(defaultChord(ChordAction::pushToTalk), ChordAction::pushToTalk));
    UsageStatsStore usage(settings, &clock);
    usage.record(UsageStatsStore::EventKind::dictation, 1, clock.now());
    settings.setValue(QStringLiteral("transcriptionLabEnabled"), true);

    test::FakePasteboard pasteboard;
    CopyHistoryStore history(pasteboard, clock);
    history.addEntry(CopyHistoryEntryType::voice, QStringLiteral("what the user said"));

    TranscriptionLabStore lab;
    lab.debugLogger = DebugLogStore::makeDirectLogger(&debugLog);
    const TranscriptionLabEntry entry = labEntry(clock);
    // No value returned means the recording was accepted, not that it is on the disk already: the
    // full disk test gets the same answer while nothing can be written. The flush further down is
    // what waits for the file.
    ASSERT_EQ(lab.save(entry, "RIFF....WAVE", 1.5, std::nullopt), std::nullopt);
    RecognizedVoiceStore voices;
    ASSERT_TRUE(voices.upsert(voice(QStringLiteral("Ada"), clock)).ok());
    TranscriptionLabSpeakerProfileStore profiles;
    ASSERT_TRUE(profiles.upsert(speaker(entry.id, QStringLiteral("Speaker 1"))).ok());
    ASSERT_TRUE(ChatNotes::save(QStringLiteral("# A question"), clock.now().date(), QStringLiteral("a-question")).path);
    debugLog.log(DebugLogCategory::model, QStringLiteral("A line."));

    // The debug log is flushed last, because the lab and the settings log into it and may add
    // lines during their own flushes.
    lab.flush();
    settings.flush();
    debugLog.flush();
  }
  const QStringList written = filesBelow(data.path()).keys() + filesBelow(config.path()).keys();
  // The mode checks below compare with an empty list, which a session that wrote nothing would
  // satisfy too. Asking for a minimum number of files keeps them from passing that way.
  EXPECT_GE(written.size(), 9) << written.join('\n').toStdString();
  EXPECT_EQ(openToOthers(data.path()), QStringList());
  EXPECT_EQ(openToOthers(config.path() + QStringLiteral("/Wendril")), QStringList());
}

// Writes every store once, takes a snapshot, fills the disk and writes again. The snapshot must
// still match byte for byte, while the settings and the lab answer from memory. Once there is
// room, what they held has to reach the disk.
TEST(StoreFiles, AFullDiskKeepsEveryStoresEarlierContentAndTheLabWritesTheRecordingOnceThereIsRoom) {
  test::SmallDisk disk(512 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString root = disk.filePath(QStringLiteral("Wendril"));
  qputenv("WENDRIL_DATA_DIR", root.toUtf8());
  struct Unset {
    // Declared after the disk and before the stores, so on every way out the stores end first,
    // then the variable is unset, and the disk goes last.
    ~Unset() { qunsetenv("WENDRIL_DATA_DIR"); }
  } unset;
  test::ManualClock clock;
  const QString settingsPath = disk.filePath(QStringLiteral("config/Wendril/Wendril.ini"));

  DebugLogStore debugLog(250, std::nullopt, &clock);
  IniSettingsStore settings(settingsPath, true);
  ChordBindingStore chords(settings);
  QStringList labLog;
  TranscriptionLabStore lab;
  // The lines go into a list declared before the lab, so the list is still there when the lab is
  // destroyed.
  lab.debugLogger = [&labLog](DebugLogCategory, const QString& line) { labLog.append(line); };
  RecognizedVoiceStore voices;
  TranscriptionLabSpeakerProfileStore profiles;

  // The earlier content of every store.
  settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-tiny.en"));
  ASSERT_FALSE(chords.saveChord(defaultChord(ChordAction::pushToTalk), ChordAction::pushToTalk));
  const TranscriptionLabEntry first = labEntry(clock);
  ASSERT_EQ(lab.save(first, QByteArray(2000, 'a'), 1.0, std::nullopt), std::nullopt);
  ASSERT_TRUE(voices.upsert(voice(QStringLiteral("Ada"), clock)).ok());
  ASSERT_TRUE(profiles.upsert(speaker(first.id, QStringLiteral("Speaker 1"))).ok());
  const QDate today = clock.now().date();
  ASSERT_TRUE(ChatNotes::save(QStringLiteral("# First"), today, QStringLiteral("first")).path);
  debugLog.log(DebugLogCategory::model, QStringLiteral("Before the disk filled."));
  // These three stores write in the background, so they are flushed before the snapshot. Otherwise
  // a write still on its way could land after it and look like a change made on the full disk.
  settings.flush();
  lab.flush();
  debugLog.flush();
  const QMap<QString, QByteArray> before = filesBelow(disk.path());
  // Guards the comparison loop below, which would pass without checking anything if the snapshot
  // were empty.
  ASSERT_GE(before.size(), 8);

  ASSERT_TRUE(disk.fill());
  // Makes the second entry a minute newer than the first, which is what puts it ahead of the first
  // in loadIndex below.
  clock.advance(60);
  settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-small.en"));
  // The 30000 characters make the settings file much larger than the one on the disk, so this
  // write needs room that a full disk does not have.
  settings.setValue(QStringLiteral("cleanupPrompt"), QString(30000, u'p'));
  // The chord is accepted although the disk is full, because the settings take a value into memory
  // first. The failed write shows up later, in lastWriteError.
  ASSERT_FALSE(chords.saveChord(*KeyChord::make({54, 4}), ChordAction::pushToTalk));
  const TranscriptionLabEntry second = labEntry(clock);
  // Accepted as well: the lab keeps the 64 KiB in memory until they can be written. The voices and
  // the speaker profiles below report the failure in the result of the call itself, so they need
  // no flush.
  ASSERT_EQ(lab.save(second, QByteArray(64 * 1024, 'b'), 2.0, 0.5), std::nullopt);
  EXPECT_FALSE(voices.upsert(voice(QStringLiteral("Grace"), clock)).ok());
  EXPECT_FALSE(profiles.upsert(speaker(first.id, QStringLiteral("Speaker 2"))).ok());
  const ChatNotes::SaveResult note = ChatNotes::save(QString(40000, u'n'), today, QStringLiteral("second"));
  EXPECT_FALSE(note.path);
  EXPECT_FALSE(note.error.isEmpty());
  for (int i = 0; i < 50; ++i) debugLog.log(DebugLogCategory::model, QStringLiteral("While the disk is full."));
  settings.flush();
  lab.flush();
  debugLog.flush();

  // Taken after the three flushes, so every attempt to write on the full disk is over by now.
  const QMap<QString, QByteArray> during = filesBelow(disk.path());
  EXPECT_EQ(during.keys(), before.keys()) << "no new file, not even a temporary one";
  // Compares the bytes and not just the names. A store that truncated its file before it found
  // there was no room would keep the name and lose the content.
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    EXPECT_EQ(during.value(it.key()), it.value()) << it.key().toStdString();
  }
  EXPECT_FALSE(settings.lastWriteError().isEmpty());
  // The new value is served from memory while the file still holds the old one: the loop above has
  // just found the settings file unchanged.
  EXPECT_EQ(settings.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-small.en"));
  // The one recording held is the second. The first was on the disk before it filled, and
  // loadIndex lists both, newest first, although the index file knows only the first.
  EXPECT_EQ(lab.heldRecordingCount(), 1);
  EXPECT_EQ(lab.loadIndex(), (QList{second, first}));
  ASSERT_FALSE(labLog.isEmpty());
  EXPECT_TRUE(labLog.last().startsWith(QStringLiteral("Failed to archive transcription lab recording: ")));

  disk.unfill();
  // The clock has not moved, so this entry has the same time as the second one. That is why only
  // the number of entries is checked below and not their order.
  const TranscriptionLabEntry third = labEntry(clock);
  ASSERT_EQ(lab.save(third, QByteArray(100, 'c'), std::nullopt, std::nullopt), std::nullopt);
  settings.flush();
  // No call asks for the second recording by name. The third save and this flush also have to
  // bring out what was held, which the count of 0 and the 64 KiB read back confirm.
  lab.flush();
  EXPECT_EQ(lab.heldRecordingCount(), 0);
  EXPECT_EQ(readWholeFile(*lab.audioFilePath(second)), QByteArray(64 * 1024, 'b'));
  // Read from the file and not through the lab, which could answer from memory, as it did while
  // the disk was full.
  const QJsonArray index = QJsonDocument::fromJson(*readWholeFile(lab.directoryURL + QLatin1Char('/') +
                                                                  TranscriptionLabStore::indexFileName))
                               .array();
  EXPECT_EQ(index.size(), 3);
  EXPECT_EQ(lab.loadTimings().value(second.id), (TranscriptionLabStageTimings{2.0, 0.5}));
  EXPECT_TRUE(settings.lastWriteError().isEmpty());
  // A new store on the same path has nothing in memory, so the value it gives comes from the file.
  EXPECT_EQ(IniSettingsStore(settingsPath).stringValue(QStringLiteral("speechModel")),
            QStringLiteral("openai_whisper-small.en"));
}

// Has the kernel drop the files it keeps in memory and does not use, as it does under memory
// pressure. Only root may; elsewhere nothing happens.
void forgetCachedFiles() {
  ::sync();
  // The sync above comes first because the kernel drops only what has already been written out.
  // Writing 2 asks it to free cached directory entries and inodes, which is what makes FUSE hand
  // out new inode numbers afterwards.
  QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
  if (drop.open(QIODevice::WriteOnly)) drop.write("2\n");
}

// FAT through FUSE: no modes, no second names, every file replaced by name, and a new inode
// number whenever the kernel forgot a file. Two sessions on it keep everything they saved, and
// nothing is said to be unwritable or changed by another program.
TEST(StoreFiles, TwoSessionsOnAFatDiskKeepEveryEntryTheySaved) {
  // Two sessions of two dictations each give four entries, with the words 0.0, 0.1, 1.0 and 1.1.
  // Each session builds its stores anew on the same files, and a third set of stores reads the
  // result at the end.
  test::FatDisk disk(32 * 1024 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString root = disk.filePath(QStringLiteral("Wendril"));
  qputenv("WENDRIL_DATA_DIR", root.toUtf8());
  struct Unset {
    ~Unset() {
      qunsetenv("WENDRIL_DATA_DIR");
      // The receiver set below writes into a list local to this test, so it must not stay in place
      // for the tests that follow.
      setUnwritableStoreReceiver(nullptr);
    }
  } unset;
  QStringList unwritable;
  receiveUnwritableStores([&unwritable](const QString& folder, const QString& reason) {
    unwritable.append(folder + QStringLiteral(": ") + reason);
  });
  test::ManualClock clock;
  const QString settingsPath = disk.filePath(QStringLiteral("config/Wendril/Wendril.ini"));
  QList<TranscriptionLabEntry> saved;
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    ASSERT_TRUE(makePrivateFolder(AppPaths::dataRoot()));
    DebugLogStore debugLog(250, std::nullopt, &clock);
    IniSettingsStore settings(settingsPath, true);
    test::FakePasteboard pasteboard;
    CopyHistoryStore history(pasteboard, clock);
    QStringList labLog;
    TranscriptionLabStore lab;
    lab.debugLogger = [&labLog](DebugLogCategory, const QString& line) { labLog.append(line); };
    for (int dictation = 0; dictation < 2; ++dictation) {
      // A busy machine's kernel forgets files between two writes; FUSE then numbers them anew.
      if (dictation > 0) forgetCachedFiles();
      clock.advance(5);
      const QString words = QStringLiteral("dictation %1.%2").arg(session).arg(dictation);
      history.addEntry(CopyHistoryEntryType::voice, words);
      // Put in front so that the list runs from the newest entry to the oldest, the order in which
      // loadIndex is expected to return it.
      saved.prepend(labEntry(clock));
      ASSERT_EQ(lab.save(saved.front(), "RIFF " + words.toUtf8(), 1.0, std::nullopt), std::nullopt);
      settings.setValue(QStringLiteral("speechModel"), words);
      debugLog.log(DebugLogCategory::model, words);
      // Every store is flushed within each round, so each dictation is a write of its own over the
      // file the last one left. Without this several dictations could be joined into one write,
      // and the files would not be replaced after the kernel forgot them.
      lab.flush();
      history.waitForSaves();
      settings.flush();
      debugLog.flush();
    }
    EXPECT_EQ(labLog.filter(QStringLiteral("Failed")), QStringList());
  }
  test::FakePasteboard pasteboard;
  CopyHistoryStore history(pasteboard, clock);
  EXPECT_EQ(history.entries().size(), 4);
  TranscriptionLabStore lab;
  EXPECT_EQ(lab.loadIndex(), saved);
  for (const TranscriptionLabEntry& entry : saved) EXPECT_TRUE(QFileInfo::exists(*lab.audioFilePath(entry)));
  EXPECT_EQ(IniSettingsStore(settingsPath).stringValue(QStringLiteral("speechModel")), QStringLiteral("dictation 1.1"));
  const QByteArray log = readWholeFile(AppPaths::path(QStringLiteral("debug-log.json"))).value_or(QByteArray());
  // Finding the first session's first line and the second session's last one shows that the second
  // session added to the log and did not start it afresh.
  EXPECT_TRUE(log.contains("dictation 0.0") && log.contains("dictation 1.1")) << log.toStdString();
  EXPECT_EQ(unwritable, QStringList());
  // Nothing kept aside as changed: what each write left is what the next one found.
  EXPECT_EQ(QDir(root).entryList({QStringLiteral("*.changed-*"), QStringLiteral("*.damaged-*")}, QDir::AllEntries),
            QStringList())
      << QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QStringLiteral(", ")).toStdString();
}

// A FUSE file system that refuses every rename: the copy history replaced, while the app runs, by a
// second name of a user's file. The copies made after it never reach the file, nor its mode; its
// text is kept as a copy of its own, and the history keeps every entry.
int noRenameAtAll(const char*, const char*, unsigned int) {
  // Fails as a system call does, with -1 and the reason in errno. ENOSYS says the operation does
  // not exist here, so the caller has to find a way without renames and not just try again.
  errno = ENOSYS;
  return -1;
}

// Where the disk renames nothing, what another program put at a store's place between two sessions
// (a link to the user's notes, a FIFO) still leaves it at the start: made again under the aside
// name, its own name removed. The store is written at its own path; the notes are never written,
// closed or waited for.
TEST(StoreFiles, WithoutRenamesALinkOrAFifoAtAStoresPlaceAtTheStartIsKeptAsideAndTheStoreWrittenAtItsPath) {
  // Each of the three rows runs on a FUSE disk, where one can be mounted, and then through
  // replaced system calls. A row places the link or the FIFO first and starts the store after
  // that, so it is the store's start that has to deal with it.
  const QByteArray notes = "# Notes\n- call the bank\n- buy oats\n";
  enum class Store { debugLog, copyHistory };
  enum class Put { link, fifo };
  const struct {
    const char* name;
    Store store;
    Put put;
  } cases[] = {
      {"a link to the user's notes at the debug log", Store::debugLog, Put::link},
      {"a link to the user's notes at the copy history", Store::copyHistory, Put::link},
      {"a FIFO at the copy history", Store::copyHistory, Put::fifo},
  };
  // Each row on a stand-in for such a disk, and on a FUSE disk that refuses every rename where one
  // can be mounted here.
  for (const bool fuse : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(fuse ? "on a FUSE disk" : "through the stand-in");
      // Mounted anew for each row and declared outside the branch, so that it lasts until the
      // stores of the row are gone.
      std::optional<test::NoRenameDisk> disk;
      if (fuse) {
        disk.emplace();
        if (!disk->isMounted()) break;
      }
      test::ScopedDataDir scoped;
      struct Folder {
        QString root;
        QString filePath(const QString& name) const { return root + QLatin1Char('/') + name; }
        QString path() const { return root; }
      } data{fuse ? disk->filePath(QStringLiteral("Wendril")) : scoped.path()};
      // Comes after ScopedDataDir has been made, so that in the FUSE pass the data folder is the
      // one on the disk and not the scoped one.
      if (fuse) qputenv("WENDRIL_DATA_DIR", data.root.toUtf8());
      ASSERT_TRUE(makePrivateFolder(AppPaths::dataRoot()));
      const QString notesPath = data.filePath(QStringLiteral("notes.md"));
      {
        QFile file(notesPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(notes), notes.size());
      }
      // Readable by all, unlike the 0600 of a store. If a store changed the mode through the link,
      // the comparison with 0644 at the end would show it.
      ASSERT_TRUE(QFile::setPermissions(notesPath, QFileDevice::Permissions(0x6644)));
      const QString path = AppPaths::path(c.store == Store::debugLog ? QStringLiteral("debug-log.json")
                                                                     : QStringLiteral("copy-history.json"));
      if (c.put == Put::link) {
        ASSERT_TRUE(QFile::link(notesPath, path));
      } else {
        // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does
        // here. A store that simply opened its path would hang, and the test with it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
      }
      // Only the rename is replaced; the mode changes stay the real ones. The address of this
      // object is handed over, so it is declared before the struct that resets the calls and
      // outlives their use.
      const FileSystemCalls noRenames{noRenameAtAll, ::fchmod, ::chmod};
      if (!fuse) setFileSystemCallsForTesting(&noRenames);
      struct Reset {
        ~Reset() { setFileSystemCallsForTesting(nullptr); }
      } reset;
      test::ManualClock clock;
      QStringList log;
      QString kept;
      if (c.store == Store::debugLog) {
        DebugLogStore debugLog(250, std::nullopt, &clock);
        // Kept for the messages of failed assertions, and read before the new line is logged.
        for (const DebugLogEntry& entry : debugLog.entries()) log.append(entry.message);
        debugLog.log(DebugLogCategory::model, QStringLiteral("A line."));
        debugLog.flush();
        kept = debugLog.damagedCopyPath();
        const QJsonDocument written = QJsonDocument::fromJson(readWholeFile(path).value_or(QByteArray()));
        ASSERT_TRUE(written.isArray()) << log.join('\n').toStdString();
        // The store starts with nothing it could read, so the file holds just the note about the
        // link it moved aside and the line logged above.
        EXPECT_EQ(written.array().size(), 2) << "the note of what was kept, and the line";
      } else {
        test::FakePasteboard pasteboard;
        CopyHistoryStore history(pasteboard, clock,
                                 [&log](DebugLogCategory, const QString& line) { log.append(line); });
        history.addEntry(CopyHistoryEntryType::voice, QStringLiteral("what the user said"));
        history.waitForSaves();
        // The history's log lines arrive through the event loop of the main thread, so it has to
        // run once before the list is looked at.
        QCoreApplication::processEvents();
        // QDir::System is needed for the FIFO row, since entryList leaves out a FIFO without it.
        const QStringList aside =
            QDir(data.path()).entryList({QStringLiteral("copy-history.unreadable-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1) << log.join('\n').toStdString();
        kept = data.filePath(aside.front());
        const QJsonDocument written = QJsonDocument::fromJson(readWholeFile(path).value_or(QByteArray()));
        ASSERT_TRUE(written.isArray()) << log.join('\n').toStdString();
        EXPECT_EQ(written.array().size(), 1);
        EXPECT_EQ(log.filter(QStringLiteral("could not save")), QStringList());
      }
      struct stat info {};
      // lstat looks at the name itself. stat would follow a link still standing there to the
      // notes, which are a regular file, and the check would pass wrongly.
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << "the store at its own path";
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      ASSERT_EQ(::lstat(QFile::encodeName(kept).constData(), &info), 0) << log.join('\n').toStdString();
      if (c.put == Put::link) {
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(QFile::symLinkTarget(kept), notesPath) << "the link, as it was";
      } else {
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
      }
      // Here stat is meant for the notes themselves: neither their bytes nor their mode may have
      // changed through the link. In the FIFO row nothing points at them and the check holds
      // trivially.
      ASSERT_EQ(::stat(QFile::encodeName(notesPath).constData(), &info), 0);
      EXPECT_EQ(readWholeFile(notesPath), notes) << "byte for byte";
      EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
  }
}

// Another program writes into the copy history just before each write puts its temporary in place
// (not when it swaps one back), as many times as is left.
QString changedWhileWritten;
// The replaced calls are plain function pointers and can't carry state, so it lives in these
// globals. The test changes the counter only while no save is under way: before the store exists,
// after waitForSaves, or once the store is gone.
int changesLeft = 0;
// The temporary whose rename was last interfered with. A second rename from the same name is the
// writer swapping the files back, and that one is let through untouched.
QByteArray lastTemporary;
int renameAfterAnotherProgram(const char* from, const char* to, unsigned int flags) {
  if (changesLeft > 0 && QFile::decodeName(to) == changedWhileWritten && lastTemporary != from) {
    lastTemporary = from;
    --changesLeft;
    QFile file(changedWhileWritten);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      // The number of spaces follows the counter, so each change differs in length. With 2 changes
      // left the file becomes "[]" and two spaces, then "[]" and one. Each is still valid JSON, an
      // empty list, and so looks like a proper file from another program.
      file.write("[]" + QByteArray(changesLeft + 1, ' '));
    }
  }
  // With no flags the plain rename does the same work, and renameat2 is used only where flags such
  // as an exchange are asked for.
  return flags ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) : ::rename(from, to);
}

// A save refused because another program changed the file twice while it was written is tried
// again after a while, and once more at the quit: the session's last copy is in the file
// after the quit, or the quit says it is not.
TEST(StoreFiles, TheLastSaveRefusedByAFileChangedWhileItWasWrittenIsTriedAgainOrTheQuitSaysSo) {
  // Two changes are just enough to have one save refused, and the next try then meets no change.
  // The delay decides when that try comes: at 0 ms it comes while the app runs, at one hour only
  // the quit is left. With 1000 changes the quit's try fails too.
  const struct {
    const char* name;
    int changes;
    std::chrono::milliseconds retryAfter;
    bool savedBeforeTheQuit;
    bool saved;
  } cases[] = {
      {"changed twice; tried again after the delay", 2, std::chrono::milliseconds(0), true, true},
      {"changed twice; tried again at the quit", 2, std::chrono::hours(1), false, true},
      // Tried again all the while the app runs: the quit's last try is the one this case is about.
      {"changed at every write", 1000, std::chrono::hours(1), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataDir data;
    ASSERT_TRUE(makePrivateFolder(AppPaths::dataRoot()));
    const QString path = AppPaths::path(QStringLiteral("copy-history.json"));
    changedWhileWritten = path;
    // No interference while the first copy is saved, so each row starts from a file that was
    // written properly.
    changesLeft = 0;
    const FileSystemCalls calls{renameAfterAnotherProgram, ::fchmod, ::chmod};
    setFileSystemCallsForTesting(&calls);
    BackgroundFileWriter::setRetryIntervalForTesting(c.retryAfter);
    // Declared before the history, so it runs after the history has ended and its last try still
    // goes through the replaced calls. The hour put back keeps the 0 ms of the first row from
    // reaching later tests.
    struct Reset {
      ~Reset() {
        setFileSystemCallsForTesting(nullptr);
        BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::hours(1));
        changesLeft = 0;
      }
    } reset;
    test::ManualClock clock;
    test::FakePasteboard pasteboard;
    QStringList log;
    const auto holdsTheLastCopy = [&path] {
      // Searches the raw bytes, so it works on whatever stands at the path: a missing file counts
      // as empty, and the other program's "[]" does not contain the words.
      return readWholeFile(path).value_or(QByteArray()).contains("the last copy");
    };
    auto history = std::make_unique<CopyHistoryStore>(
        pasteboard, clock, [&log](DebugLogCategory, const QString& line) { log.append(line); });
    history->addEntry(CopyHistoryEntryType::voice, QStringLiteral("the first copy"));
    history->waitForSaves();
    // Set only after the first save is over, so that all the changes fall on the save of the last
    // copy.
    changesLeft = c.changes;
    clock.advance(5);
    history->addEntry(CopyHistoryEntryType::voice, QStringLiteral("the last copy"));
    history->waitForSaves();
    QCoreApplication::processEvents();
    EXPECT_EQ(holdsTheLastCopy(), c.savedBeforeTheQuit) << log.join('\n').toStdString();
    // Only the destruction of the history is captured, which stands for the quit. What is said on
    // stderr earlier does not count.
    testing::internal::CaptureStderr();
    history.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(holdsTheLastCopy(), c.saved) << said;
    // Holds in both directions: the warning has to appear when the copy was lost and must not
    // appear when it was saved.
    EXPECT_EQ(said.find("was not saved before the quit") != std::string::npos, !c.saved) << said;
    if (c.saved) {
      CopyHistoryStore reloaded(pasteboard, clock);
      // The other program had replaced the file with an empty list, yet both copies are back,
      // because a save writes the whole history from memory and not just the new entry.
      EXPECT_EQ(reloaded.entries().size(), 2);
    }
  }
}

// A hard link can't be told from the file it shares, so writing in place or changing the mode at
// the history's path would reach the user's notes. The test makes such a link between two saves of
// a running history.
TEST(StoreFiles, WithoutRenamesACopyHistoryReplacedByASecondNameOfTheUsersNotesLeavesTheNotesAlone) {
  test::NoRenameDisk disk;
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString root = disk.filePath(QStringLiteral("Wendril"));
  qputenv("WENDRIL_DATA_DIR", root.toUtf8());
  struct Unset {
    ~Unset() { qunsetenv("WENDRIL_DATA_DIR"); }
  } unset;
  const QString notesPath = disk.filePath(QStringLiteral("notes.md"));
  const QByteArray notes = "# Notes\n- call the bank\n- buy oats\n";
  {
    QFile file(notesPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(notes), notes.size());
  }
  ASSERT_TRUE(QFile::setPermissions(notesPath, QFileDevice::Permissions(0x6644)));
  ASSERT_TRUE(makePrivateFolder(root));
  const QString path = AppPaths::path(QStringLiteral("copy-history.json"));
  test::ManualClock clock;
  test::FakePasteboard pasteboard;
  QStringList log;
  {
    CopyHistoryStore history(pasteboard, clock, [&log](DebugLogCategory, const QString& line) { log.append(line); });
    history.addEntry(CopyHistoryEntryType::voice, QStringLiteral("first"));
    history.waitForSaves();
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(QFile::remove(path));
    // From here the notes and the history's path are two names of one inode, with a link count of
    // 2 and the mode 0644 set above.
    ASSERT_EQ(::link(QFile::encodeName(notesPath).constData(), QFile::encodeName(path).constData()), 0);
    // The first of these saves meets the link and the second meets the file the first one left.
    // Waiting after each keeps them two separate writes.
    for (const char* words : {"second", "third"}) {
      clock.advance(5);
      history.addEntry(CopyHistoryEntryType::voice, QString::fromLatin1(words));
      history.waitForSaves();
    }
    // What the saves found is logged on the main thread.
    QCoreApplication::processEvents();
  }
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(notesPath).constData(), &info), 0);
  EXPECT_EQ(readWholeFile(notesPath), notes) << "byte for byte";
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The count is back to 1, so the history's path has a file of its own, and what was kept aside
  // is a copy and not the second name moved elsewhere.
  EXPECT_EQ(info.st_nlink, 1u) << "no second name of the notes is left";
  const QStringList kept = QDir(root).entryList({QStringLiteral("copy-history.changed-*")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << log.join('\n').toStdString();
  EXPECT_EQ(readWholeFile(QDir(root).filePath(kept.front())), notes);
  EXPECT_EQ(log.filter(kept.front()).size(), 1) << "the log says where: " << log.join('\n').toStdString();
  // A name starting with a dot would be a temporary that a save did not clear away.
  EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\."))),
            QStringList());
  CopyHistoryStore reloaded(pasteboard, clock);
  // All three entries are there although the file held the notes when the second was saved: the
  // history wrote them from memory.
  EXPECT_EQ(reloaded.entries().size(), 3);
}

// A disk that gives a file a new inode number at every look (NFS; FUSE once the kernel forgot the
// file): the app's lock is still its own, so the dictations and copies made while it ran are there
// after a restart, and the lock check never takes its own lock for another's.
TEST(StoreFiles, OnADiskOfShiftingInodeNumbersEveryDictationAndCopyIsSavedAcrossARestart) {
  test::ShiftingInodeDisk disk;
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString root = disk.filePath(QStringLiteral("Wendril"));
  qputenv("WENDRIL_DATA_DIR", root.toUtf8());
  struct Unset {
    ~Unset() {
      // Each run takes its guard away itself. This covers a failed assertion, which leaves the
      // test before that line.
      guardWritesUnder({}, nullptr);
      qunsetenv("WENDRIL_DATA_DIR");
    }
  } unset;
  ASSERT_TRUE(makePrivateFolder(root));
  struct stat first {};
  struct stat again {};
  ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &first), 0);
  ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &again), 0);
  // Looks twice at a folder nobody touched. If the numbers were equal, the disk would not behave
  // as this test needs and the rest would prove nothing.
  ASSERT_NE(first.st_ino, again.st_ino) << "the disk gives a new number at every look";
  // The sockets go into a folder outside the mounted disk; the lock belongs to the data folder on
  // it.
  QTemporaryDir sockets;
  test::ManualClock clock;
  test::FakePasteboard pasteboard;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the first run" : "after a restart");
    SingleInstance instance(root, sockets.path());
    QSignalSpy noted(&instance, &SingleInstance::noted);
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::first) << instance.refusal().toStdString();
    // Writes below the data folder now depend on the lock being found its own. If the check were
    // misled by a new inode number, the saves below would be refused and their entries missing
    // after the restart.
    guardWritesUnder({root}, [&instance] { return instance.lockStandsAsOwn(); });
    EXPECT_TRUE(instance.lockStandsAsOwn());
    QStringList reported;
    receiveUnwritableStores(
        [&reported](const QString& where, const QString& why) { reported.append(where + QStringLiteral(": ") + why); });
    {
      CopyHistoryStore history(pasteboard, clock);
      // Each run adds two entries to the history and one to the lab. The first run therefore
      // starts from 0 and 0, the second from 2 and 1, and the totals at the end are 4 and 2.
      EXPECT_EQ(history.entries().size(), 2 * run);
      clock.advance(5);
      history.addEntry(CopyHistoryEntryType::voice, QStringLiteral("dictated in run %1").arg(run));
      clock.advance(5);
      history.addEntry(CopyHistoryEntryType::clipboard, QStringLiteral("copied in run %1").arg(run));
      history.waitForSaves();
      TranscriptionLabStore lab;
      EXPECT_EQ(lab.loadIndex().size(), run);
      ASSERT_EQ(lab.save(labEntry(clock), "RIFF....WAVE", 1.5, std::nullopt), std::nullopt);
      lab.flush();
    }
    // The lock check, run as its timer runs it, finds its own lock.
    instance.checkLock();
    QCoreApplication::processEvents();
    // value(0) gives an empty default when the list has no such element, so building the message
    // is harmless in the expected case of no signals.
    EXPECT_EQ(noted.count(), 0) << noted.value(0).value(0).toString().toStdString();
    EXPECT_TRUE(instance.lockStandsAsOwn());
    // Taken away before the list it writes into ends with this run. The guard below, which refers
    // to this run's instance, goes for the same reason.
    setUnwritableStoreReceiver(nullptr);
    EXPECT_EQ(reported, QStringList());
    guardWritesUnder({}, nullptr);
  }
  CopyHistoryStore reloaded(pasteboard, clock);
  EXPECT_EQ(reloaded.entries().size(), 4);
  TranscriptionLabStore lab;
  EXPECT_EQ(lab.loadIndex().size(), 2);
}

// Killed while a write of the copy history stood half done: the old file stepped aside for the new
// one, or the file cut short by a write in place. The next start shows every entry and says why.
TEST(StoreFiles, ACrashInTheMiddleOfACopyHistoryWriteLosesNoEntry) {
  struct Case {
    const char* name;
    // What the crash left, given the history's path and its complete bytes.
    std::function<void(const QString& path, const QByteArray& complete)> crash;
  };
  // Both names start with a dot and the store's file name, followed by six characters; the one
  // ending in .old is the earlier file. The load has to recognise them by this form, so a change
  // to how temporaries are named has to be made here too.
  const Case cases[] = {
      {"store missing, a complete .old beside it",
       [](const QString& path, const QByteArray&) {
         ASSERT_TRUE(
             QFile::rename(path, QFileInfo(path).dir().filePath(QStringLiteral(".copy-history.json.a1B2c3.old"))));
       }},
      {"store truncated, a complete temporary beside it",
       [](const QString& path, const QByteArray& complete) {
         ASSERT_TRUE(writeFileAtomically(QFileInfo(path).dir().filePath(QStringLiteral(".copy-history.json.Zz9Yy8")),
                                         complete));
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // Half of the JSON text can't be parsed, so the entries can come only from the complete
         // temporary beside it.
         ASSERT_TRUE(file.resize(complete.size() / 2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataDir data;
    test::ManualClock clock;
    test::FakePasteboard pasteboard;
    const QString path = AppPaths::path(QStringLiteral("copy-history.json"));
    {
      // In a scope of its own, so the first store is gone before the crash is staged and can't
      // write over it.
      CopyHistoryStore history(pasteboard, clock);
      for (const char* words : {"first", "second", "third"}) {
        clock.advance(5);
        history.addEntry(CopyHistoryEntryType::voice, QString::fromLatin1(words));
      }
      history.waitForSaves();
    }
    const QByteArray complete = readWholeFile(path).value_or(QByteArray());
    ASSERT_FALSE(complete.isEmpty());
    c.crash(path, complete);
    QStringList log;
    CopyHistoryStore history(
        pasteboard, clock, [&log](DebugLogCategory, const QString& line) { log.append(line); }, nullptr,
        CopyHistoryStore::Loading::now);
    EXPECT_EQ(history.entries().size(), 3);
    // The file itself is whole again with the same bytes; it is not enough that the entries were
    // read from the leftover.
    EXPECT_EQ(readWholeFile(path), complete);
    EXPECT_EQ(log.filter(QStringLiteral("taken back")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(QDir(data.path()).entryList({QStringLiteral(".copy-history.json.*")}, QDir::Files | QDir::Hidden),
              QStringList())
        << "nothing is left of the crashed write";
  }
}

// Runs each store against each kind of crash, four times two, every time in fresh folders. A store
// writes, the crash is staged on its file, and a new store on the same path has to find the
// content, restore the bytes and clear the leftover.
TEST(StoreFiles, EveryStoreTakesBackWhatACrashedWriteLeftBesideItsFile) {
  // What a crash left, given the store's path and its complete bytes: the old file stepped aside
  // while nothing stands in its place, or a write in place cut short beside its full temporary.
  struct Crash {
    const char* name;
    std::function<void(const QString& path, const QByteArray& complete)> leave;
  };
  const Crash crashes[] = {
      {"store missing, a complete .old beside it",
       [](const QString& path, const QByteArray&) {
         const QFileInfo store(path);
         ASSERT_TRUE(QFile::rename(path, store.dir().filePath(QStringLiteral(".%1.a1B2c3.old").arg(store.fileName()))));
       }},
      {"store cut short in place, its complete temporary beside it",
       [](const QString& path, const QByteArray& complete) {
         const QFileInfo store(path);
         ASSERT_TRUE(
             writeFileAtomically(store.dir().filePath(QStringLiteral(".%1.Zz9Yy8").arg(store.fileName())), complete));
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // Only three bytes are missing, a much smaller loss than the half cut off in the test
         // above. A settings file cut like this can still read as well-formed text, so failing to
         // parse can't be the only sign of damage.
         ASSERT_TRUE(file.resize(complete.size() - 3));
       }},
  };
  // Each store writes what it holds, and says after its load (a new store on the same folder) what
  // it holds then and what its notes say.
  struct Store {
    const char* name;
    // A function and not a string, because the folders change with every row and the path is known
    // only once the environment has been set for it.
    std::function<QString()> path;
    std::function<void()> write;
    // The notes are filled only by the stores that offer them. The others leave the list as it is,
    // and the check of the notes below passes them over.
    std::function<void(QStringList& notes)> loadAndCheck;
  };
  test::ManualClock clock;
  // Made once and captured by value, so the write and the path speak of the same entry; the
  // profiles' file is looked up by it.
  const QUuid entryID = QUuid::createUuid();
  const Store stores[] = {
      {"the settings, with the chords and the usage statistics", [] { return IniSettingsStore::defaultPath(); },
       [&clock] {
         IniSettingsStore settings;
         settings.setValue(QStringLiteral("onboardingCompleted"), true);
         ChordBindingStore chords(settings);
         // Stores the default chord of another action under push to talk, so the load has to bring
         // back what was saved and can't pass by falling back on the action's own default.
         ASSERT_FALSE(chords.saveChord(defaultChord(ChordAction::fennowChat), ChordAction::pushToTalk));
         UsageStatsStore usage(settings, &clock);
         usage.record(UsageStatsStore::EventKind::dictation, 2, clock.now());
         settings.flush();
       },
       [&clock](QStringList& notes) {
         IniSettingsStore settings;
         notes = settings.leftoverNotes();
         EXPECT_TRUE(settings.boolValue(QStringLiteral("onboardingCompleted"), false));
         ChordBindingStore chords(settings);
         EXPECT_EQ(chords.loadChord(ChordAction::pushToTalk),
                   std::optional<KeyChord>(defaultChord(ChordAction::fennowChat)));
         UsageStatsStore usage(settings, &clock);
         EXPECT_EQ(usage.events().value(QStringLiteral("dictation")).size(), 2);
       }},
      {"the voice prints", [] { return RecognizedVoiceStore().fileURL(); },
       [&clock] { ASSERT_TRUE(RecognizedVoiceStore().upsert(voice(QStringLiteral("Ada"), clock)).ok()); },
       [](QStringList&) {
         // A new store is made for every call, so nothing can be remembered in memory between the
         // write and the load.
         const auto voices = RecognizedVoiceStore().loadAll();
         ASSERT_TRUE(voices.ok());
         ASSERT_EQ(voices.value().size(), 1);
         EXPECT_EQ(voices.value().first().displayName, QStringLiteral("Ada"));
       }},
      {"the speaker profiles", [entryID] { return TranscriptionLabSpeakerProfileStore().fileURL(entryID); },
       [entryID] {
         ASSERT_TRUE(TranscriptionLabSpeakerProfileStore().upsert(speaker(entryID, QStringLiteral("Speaker 1"))).ok());
       },
       [](QStringList&) {
         const auto profiles = TranscriptionLabSpeakerProfileStore().loadAll();
         ASSERT_TRUE(profiles.ok());
         ASSERT_EQ(profiles.value().size(), 1);
         EXPECT_EQ(profiles.value().first().speakerID, QStringLiteral("Speaker 1"));
       }},
      {"the record of model files", [] { return TriedModelFiles::defaultRecordPath(); },
       [] {
         TriedModelFiles record(TriedModelFiles::defaultRecordPath());
         ASSERT_EQ(record.remember(TriedModelFiles::fingerprints({AppPaths::path(QStringLiteral("model.bin"))})),
                   QString());
       },
       [](QStringList& notes) {
         TriedModelFiles record(TriedModelFiles::defaultRecordPath());
         // The fingerprints are taken again from the same unchanged model file, so they match only
         // if the record was read back whole.
         EXPECT_TRUE(record.allKnown(TriedModelFiles::fingerprints({AppPaths::path(QStringLiteral("model.bin"))})));
         notes = record.takeNotes();
       }},
  };
  for (const Store& store : stores) {
    for (const Crash& crash : crashes) {
      SCOPED_TRACE(std::string(store.name) + ": " + crash.name);
      test::ScopedDataDir data;
      QTemporaryDir config;
      ScopedConfigHome configHome(config.path());
      // Written for every row, although only the record of model files uses it. It has to exist
      // before store.write(), which takes its fingerprint.
      ASSERT_TRUE(writeFileAtomically(AppPaths::path(QStringLiteral("model.bin")), "weights"));
      store.write();
      const QString path = store.path();
      const QByteArray complete = readWholeFile(path).value_or(QByteArray());
      // An empty file would make the crash meaningless: there would be nothing to cut off and
      // nothing to bring back.
      ASSERT_FALSE(complete.isEmpty());
      crash.leave(path, complete);
      QStringList notes;
      store.loadAndCheck(notes);
      EXPECT_EQ(readWholeFile(path), complete);
      // The two stores that hand out notes are picked by their names in the table above, so
      // renaming a row there without changing it here would drop the check without any failure.
      if (store.name == std::string("the settings, with the chords and the usage statistics") ||
          store.name == std::string("the record of model files")) {
        EXPECT_EQ(notes.filter(QStringLiteral("taken back")).size(), 1) << notes.join('\n').toStdString();
      }
      const QFileInfo file(path);
      EXPECT_EQ(file.dir().entryList({QStringLiteral(".%1.*").arg(file.fileName())}, QDir::Files | QDir::Hidden),
                QStringList())
          << "nothing is left of the crashed write";
    }
  }
}

}  // namespace
}  // namespace wendril
