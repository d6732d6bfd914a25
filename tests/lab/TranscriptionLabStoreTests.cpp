/*
 * Checks what TranscriptionLabStore keeps on disk and in memory: the index, the stage timings and
 * the audio files of past recordings. The tests save entries or plant files under a temporary
 * folder, then compare what the store reports with the bytes found on disk. Writes may still be
 * pending when save returns, so flush, or the end of the store, has to come before a look at the
 * files. Much of the file is about trouble: unreadable documents, links and FIFOs in their place,
 * names that lead out of the folder, and disks that refuse a write. In those cases the tests look
 * for a damaged-* folder holding what was found, for a log line, and for user files left as they
 * were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "core/FileIO.h"
#include "core/Json.h"
#include "lab/TranscriptionLabStore.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/NoRenameDisk.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"
#include "support/SmallDisk.h"

namespace wendril {
namespace {

// The stores are locals of the test bodies, so they end before the folder, the clock and the log
// lines they point to. A store that outlived the fixture would be left with dangling pointers.
class TranscriptionLabStoreTest : public ::testing::Test {
 protected:
  // The hooks are set before the store is handed out, so lines logged by its very first read are
  // caught too. It returns a pointer so that a test can end one store with reset and open a second
  // one over the same folder, as a restart of the app would.
  std::unique_ptr<TranscriptionLabStore> makeStore(int maxEntries = 50) {
    auto store = std::make_unique<TranscriptionLabStore>(root(), maxEntries);
    store->clock = &clock;
    store->debugLogger = [this](DebugLogCategory category, const QString& line) {
      // Checked inside the logger, so a line under another category fails whichever test provoked
      // it.
      EXPECT_EQ(category, DebugLogCategory::model);
      logLines.append(line);
    };
    return store;
  }

  // The temporary folder exists from the start, but these two levels below it do not: they appear
  // with the first write. Tests that place a FIFO or a link there themselves must make the folder
  // first.
  QString root() const { return folder.filePath(QStringLiteral("Wendril/transcription-lab")); }
  QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
  QString audioPath(const TranscriptionLabEntry& entry) const { return path("audio/" + entry.audioFileName); }

  // An entry made `secondsAgo` before the clock's time, with a plain audio name.
  TranscriptionLabEntry entry(double secondsAgo = 0, double duration = 1.0) const {
    // A larger `secondsAgo` is an older entry: entry(2) is dated 2000 ms before the clock, and
    // entry(-1) one second after it. No test here moves the clock, so two entries made with the
    // same value have equal dates and differ by id.
    TranscriptionLabEntry e;
    e.id = QUuid::createUuid();
    e.createdAt = clock.now().addMSecs(static_cast<qint64>(-secondsAgo * 1000));
    // The name is built from the entry's own id, so two entries never share an audio file, and it
    // is the form that isPlainAudioFileName accepts.
    e.audioFileName = json::encodeUuid(e.id) + QStringLiteral(".wav");
    e.audioDuration = duration;
    e.speechModelID = QStringLiteral("openai_whisper-tiny.en");
    e.cleanupModelName = QStringLiteral("Cleanup disabled");
    return e;
  }

  // A file that is missing or does not parse gives a null document, whose array() and object() are
  // empty. A check for a size above zero then fails cleanly, but a check for emptiness also passes
  // when there is no file.
  QJsonDocument readJson(const QString& relative) const {
    return QJsonDocument::fromJson(readWholeFile(path(relative)).value_or(QByteArray()));
  }
  // The ASSERT leaves only this helper when the write fails: the failure is recorded, but the
  // calling test runs on.
  void writeRaw(const QString& relative, const QByteArray& bytes) const {
    ASSERT_TRUE(writeFileAtomically(path(relative), bytes));
  }
  // Returns bare names, so callers put them through path() before opening anything inside.
  QStringList damagedFolders() const {
    return QDir(root()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  QTemporaryDir folder;
  test::ManualClock clock;
  QStringList logLines;
};

TEST_F(TranscriptionLabStoreTest, FirstSaveCreatesTheFoldersTheIndexTheTimingsAndTheAudio) {
  auto store = makeStore();
  const TranscriptionLabEntry first = entry();
  // save answers with an optional error: nullopt means that the recording was accepted, not that
  // it has reached the disk.
  EXPECT_EQ(store->save(first, "RIFFaudio", 0.75, std::nullopt), std::nullopt);
  // Read back at once, before the files are written.
  EXPECT_EQ(store->loadIndex(), QList{first});
  store->flush();

  EXPECT_EQ(readWholeFile(audioPath(first)), QByteArray("RIFFaudio"));
  const QJsonArray index = readJson("transcription-lab-index.json").array();
  ASSERT_EQ(index.size(), 1);
  EXPECT_EQ(index[0].toObject().value("id").toString(), json::encodeUuid(first.id));
  const QJsonObject timings = readJson("transcription-lab-timings.json").object();
  // An absent cleanup duration is left out of the object, not written as null. The value 0.75 has
  // an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(timings, QJsonObject({{json::encodeUuid(first.id), QJsonObject{{"transcriptionDuration", 0.75}}}}));

  EXPECT_EQ(store->loadIndex(), QList{first});
  EXPECT_EQ(store->loadTimings().value(first.id), (TranscriptionLabStageTimings{0.75, std::nullopt}));
  EXPECT_EQ(store->audioFilePath(first), audioPath(first));
}

// The entries are 51, 50, ... 1 seconds old, so each save is newer than the one before. The 51st
// save pushes out saved[0], and saved[1], 50 seconds old, becomes the last of the newest-first
// list.
TEST_F(TranscriptionLabStoreTest, KeepsTheNewestFiftyAndDeletesWhatFallsOut) {
  auto store = makeStore();
  QList<TranscriptionLabEntry> saved;
  for (int i = 0; i < 51; ++i) {
    saved.append(entry(51 - i));
    ASSERT_EQ(store->save(saved.last(), "a", 1.0, 2.0), std::nullopt);
  }
  store->flush();
  const QList<TranscriptionLabEntry> index = store->loadIndex();
  ASSERT_EQ(index.size(), 50);
  EXPECT_EQ(index.first(), saved.last());
  EXPECT_EQ(index.last(), saved[1]);
  EXPECT_FALSE(QFile::exists(audioPath(saved[0])));
  EXPECT_TRUE(QFile::exists(audioPath(saved[1])));
  const auto timings = store->loadTimings();
  EXPECT_EQ(timings.size(), 50);
  EXPECT_FALSE(timings.contains(saved[0].id));
  // Counting the files in the folder also catches an audio file that no entry names any more.
  EXPECT_EQ(QDir(path("audio")).entryList(QDir::Files).size(), 50);
}

// The limit is applied by date, not by order of saving: with room for one, the entry from 60
// seconds ago sorts behind the one already there and is cut by the same save that brought it. That
// save still reports no error.
TEST_F(TranscriptionLabStoreTest, AnEntryOlderThanAllKeptOnesIsDroppedWithItsAudioAtOnce) {
  auto store = makeStore(1);
  ASSERT_EQ(store->save(entry(0), "new", std::nullopt, std::nullopt), std::nullopt);
  const TranscriptionLabEntry old = entry(60);
  ASSERT_EQ(store->save(old, "old", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  EXPECT_EQ(store->loadIndex().size(), 1);
  EXPECT_FALSE(QFile::exists(audioPath(old)));
  EXPECT_FALSE(store->loadTimings().contains(old.id));
}

TEST_F(TranscriptionLabStoreTest, SavingAnIdAgainReplacesItsEntryAndAudioAndItStandsAfterEqualDates) {
  auto store = makeStore();
  TranscriptionLabEntry a = entry();
  const TranscriptionLabEntry b = entry();
  const TranscriptionLabEntry c = entry();
  for (const auto& e : {a, b, c}) ASSERT_EQ(store->save(e, "first", std::nullopt, std::nullopt), std::nullopt);
  // The three dates are equal, so the newest-first order cannot separate them and the order of
  // saving must decide.
  EXPECT_EQ(store->loadIndex(), (QList{a, b, c}));

  a.rawTranscription = QStringLiteral("again");
  ASSERT_EQ(store->save(a, "second", std::nullopt, 0.5), std::nullopt);
  store->flush();
  // Saving `a` again takes it out of its old place and puts it behind the others of the same date,
  // hence b, c, a. There are still three entries, since the id is what identifies one.
  EXPECT_EQ(store->loadIndex(), (QList{b, c, a}));
  EXPECT_EQ(readWholeFile(audioPath(a)), QByteArray("second"));
  EXPECT_EQ(store->loadTimings().value(a.id), (TranscriptionLabStageTimings{std::nullopt, 0.5}));

  // The first store ends before its folder is removed, so no write of its own can bring files
  // back. The new store then has one entry only, which lets the timings file be compared byte for
  // byte.
  store.reset();
  ASSERT_TRUE(QDir(root()).removeRecursively());
  store = makeStore();
  ASSERT_EQ(store->save(a, "third", 0.75, 0.5), std::nullopt);
  store->flush();
  // The transcription time stands before the cleanup time. A QJsonObject sorts its keys and would
  // put cleanupDuration first, so this order has to be produced on purpose.
  EXPECT_EQ(readWholeFile(path("transcription-lab-timings.json")),
            "{\"" + json::encodeUuid(a.id).toUtf8() + "\":{\"transcriptionDuration\":0.75,\"cleanupDuration\":0.5}}");
}

TEST_F(TranscriptionLabStoreTest, ASaveWithoutDurationsWritesAnEmptyTimingsObject) {
  auto store = makeStore();
  const TranscriptionLabEntry e = entry();
  ASSERT_EQ(store->save(e, "a", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  // A missing key would give an undefined value, which is not equal to an empty object. The check
  // therefore tells a recording without durations from one without any timings record.
  EXPECT_EQ(readJson("transcription-lab-timings.json").object().value(json::encodeUuid(e.id)), QJsonObject());
  EXPECT_EQ(store->loadTimings().value(e.id), TranscriptionLabStageTimings{});
}

// The bare entry leaves its optional fields unset and the full one sets them, so a key that is
// wrongly written or wrongly left out shows up in one of the two.
TEST_F(TranscriptionLabStoreTest, EntriesRoundTripWithOptionalKeysLeftOutWhenAbsent) {
  auto store = makeStore();
  TranscriptionLabEntry bare = entry(1);
  TranscriptionLabEntry full = entry(0);
  // A context that is present but holds no text is different from no context: its key must still
  // be written. The field is called windowContext in memory and windowContents in the file.
  full.windowContext = OCRContext{QString()};
  full.rawTranscription = QStringLiteral("raw");
  full.correctedTranscription = QStringLiteral("Corrected.");
  full.cleanupModelName = QStringLiteral("Qwen 3.5 0.8B Q4_K_M (Very fast)");
  full.cleanupUsedFallback = true;
  full.speakerFilteringEnabled = full.speakerFilteringRan = full.speakerFilteringUsedFallback = true;
  DiarizationSummary summary = DiarizationSummary::emptyFallback();
  summary.spans = {{QStringLiteral("Speaker 1"), 0.4, 5.2, true}};
  full.diarizationSummary = summary;
  ASSERT_EQ(store->save(bare, "a", std::nullopt, std::nullopt), std::nullopt);
  ASSERT_EQ(store->save(full, "b", std::nullopt, std::nullopt), std::nullopt);
  store->flush();

  EXPECT_EQ(store->loadIndex(), (QList{full, bare}));
  const QJsonArray index = readJson("transcription-lab-index.json").array();
  // The bare entry is a second older than the full one, so it stands second in the file.
  const QJsonObject bareJson = index[1].toObject();
  for (const char* key : {"windowContents", "rawTranscription", "correctedTranscription", "diarizationSummary"}) {
    EXPECT_FALSE(bareJson.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(index[0].toObject().contains(QLatin1String(key))) << key;
  }
  EXPECT_EQ(bareJson.value("createdAt").toDouble(), json::encodeDate(bare.createdAt));

  // Written compact, keys in the format's order.
  const QByteArray raw = *readWholeFile(path("transcription-lab-index.json"));
  EXPECT_FALSE(raw.contains('\n'));
  // Each key must first occur further on than the one before it. A key that is missing gives -1,
  // which is never greater than `last`, so it fails as well. The quotes in the search text keep
  // "id" from matching inside a longer name. The full entry comes first in the file and has the
  // optional keys.
  qsizetype last = -1;
  for (const char* key : {"\"id\"", "\"createdAt\"", "\"audioFileName\"", "\"audioDuration\"", "\"windowContents\"",
                          "\"rawTranscription\"", "\"correctedTranscription\"", "\"speechModelID\"",
                          "\"cleanupModelName\"", "\"cleanupUsedFallback\"", "\"speakerFilteringEnabled\"",
                          "\"speakerFilteringRan\"", "\"speakerFilteringUsedFallback\"", "\"diarizationSummary\""}) {
    const qsizetype at = raw.indexOf(key);
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

// Starts from what the entry itself writes and changes one thing at a time: the id in small
// letters, two nulls and an unknown key. The result must equal the untouched entry, so none of
// these counts as damage. The file is also indented here, unlike the compact form the store
// writes.
TEST_F(TranscriptionLabStoreTest, ReadsNullsAsAbsentAnyUuidCaseAndIgnoresUnknownKeys) {
  auto store = makeStore();
  const TranscriptionLabEntry e = entry();
  QJsonObject object = *e.toJson();
  object["id"] = json::encodeUuid(e.id).toLower();
  object["rawTranscription"] = QJsonValue::Null;
  object["windowContents"] = QJsonValue::Null;
  object["somethingNew"] = 3;
  writeRaw("transcription-lab-index.json", QJsonDocument(QJsonArray{object}).toJson());
  EXPECT_EQ(store->loadIndex(), QList{e});
}

TEST_F(TranscriptionLabStoreTest, ShortEntriesAreDroppedWithTheirAudioAndTimingsWhenRead) {
  // The store is made before the files are planted, which works because it reads them on the first
  // load and not when it is constructed.
  auto store = makeStore();
  // These two durations bracket the limit: 0.05 seconds is still kept and 0.04 is dropped.
  const TranscriptionLabEntry kept = entry(2, 0.05);
  const TranscriptionLabEntry tooShort = entry(1, 0.04);
  const TranscriptionLabEntry newest = entry(0, 1.0);
  // Stored out of order on purpose: the rewrite keeps the stored order, the read sorts.
  writeRaw("transcription-lab-index.json",
           QJsonDocument(QJsonArray{*kept.toJson(), *tooShort.toJson(), *newest.toJson()}).toJson());
  QJsonObject timings;
  for (const auto& e : {kept, tooShort, newest}) {
    timings[json::encodeUuid(e.id)] = QJsonObject();
    writeRaw("audio/" + e.audioFileName, "a");
  }
  writeRaw("transcription-lab-timings.json", QJsonDocument(timings).toJson());

  // By date this is newest (0 s), then kept (2 s). The entry that was dropped stood between them.
  EXPECT_EQ(store->loadIndex(), (QList{newest, kept}));
  // Here a mere read leads to writes, as the short entry has to leave the index, the timings and
  // the audio folder. The flush waits for them.
  store->flush();
  EXPECT_FALSE(QFile::exists(audioPath(tooShort)));
  EXPECT_TRUE(QFile::exists(audioPath(kept)));
  const QJsonArray rewritten = readJson("transcription-lab-index.json").array();
  ASSERT_EQ(rewritten.size(), 2);
  // `kept` is older than `newest` but was stored first, so finding it at the front shows that the
  // rewrite did not sort.
  EXPECT_EQ(rewritten[0].toObject().value("id").toString(), json::encodeUuid(kept.id));
  EXPECT_FALSE(store->loadTimings().contains(tooShort.id));
  // The two that remain have empty timing objects, and these still count as timings.
  EXPECT_EQ(store->loadTimings().size(), 2);
}

// Without a readable index nothing says which audio belongs to what, so the three parts go aside
// as a set. The cases reach the damage through either load, because whichever call comes first
// must move everything.
TEST_F(TranscriptionLabStoreTest, AnIndexThatCannotBeReadIsMovedAsideWithTheAudioAndTheLabStartsEmpty) {
  const TranscriptionLabEntry e = entry();
  const QByteArray goodTimings = QJsonDocument(QJsonObject{{json::encodeUuid(e.id), QJsonObject()}}).toJson();
  const struct {
    const char* name;
    QByteArray index;
    QByteArray timings;
    bool readTimingsFirst;
  } cases[] = {
      {"index not JSON", "[{", goodTimings, false},
      {"index not an array", "{}", goodTimings, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(root()).removeRecursively());
    logLines.clear();
    writeRaw("transcription-lab-index.json", c.index);
    writeRaw("transcription-lab-timings.json", c.timings);
    writeRaw("audio/" + e.audioFileName, "precious");
    auto store = makeStore();

    if (c.readTimingsFirst) {
      EXPECT_TRUE(store->loadTimings().isEmpty());
    } else {
      EXPECT_TRUE(store->loadIndex().isEmpty());
    }
    // The loads are repeated on purpose. Once the damage is out of the way they must find an empty
    // lab, without a second folder or a second log line, which the counts below confirm.
    EXPECT_TRUE(store->loadIndex().isEmpty());
    EXPECT_TRUE(store->loadTimings().isEmpty());
    EXPECT_FALSE(QFile::exists(path("transcription-lab-index.json")));
    EXPECT_FALSE(QFile::exists(path("transcription-lab-timings.json")));
    EXPECT_FALSE(QFile::exists(path("audio")));
    // Nothing was deleted: all three are kept together under another name.
    const QStringList aside = damagedFolders();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readWholeFile(path(aside[0] + "/audio/" + e.audioFileName)), QByteArray("precious"));
    EXPECT_EQ(readWholeFile(path(aside[0] + "/transcription-lab-index.json")), c.index);
    EXPECT_EQ(readWholeFile(path(aside[0] + "/transcription-lab-timings.json")), c.timings);
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains(aside[0])) << logLines[0].toStdString();
  }
}

// The stage durations are only a side note of each recording: timings that cannot be read go
// aside alone, unread where they are no file, and the recordings stay in use with their audio.
TEST_F(TranscriptionLabStoreTest, TimingsThatCannotBeReadGoAsideAloneAndTheRecordingsStay) {
  const TranscriptionLabEntry e = entry();
  const QByteArray goodIndex = QJsonDocument(QJsonArray{*e.toJson()}).toJson();
  // Outside the store's root, since the root is wiped before each case and the notes must last to
  // the end of the test.
  QTemporaryDir elsewhere;
  const QString notes = elsewhere.filePath("notes.md");
  const QByteArray notesText = "# Timings I took by hand\n- 1.2 s\n";
  const struct {
    const char* name;
    // Puts the damaged timings at the given path. The index and audio are written first, so the
    // folder is already there for mkfifo and the links.
    std::function<void(const QString&)> place;
    bool readTimingsFirst;
  } cases[] = {
      {"timings not JSON", [&](const QString&) { writeRaw("transcription-lab-timings.json", "nope"); }, true},
      {"timings not an object", [&](const QString&) { writeRaw("transcription-lab-timings.json", "[]"); }, false},
      {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false},
      {"link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }, true},
      {"link to a notes file",
       [&](const QString& p) {
         ASSERT_TRUE(writeFileAtomically(notes, notesText));
         ASSERT_TRUE(QFile::link(notes, p));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(root()).removeRecursively());
    logLines.clear();
    writeRaw("transcription-lab-index.json", goodIndex);
    writeRaw("audio/" + e.audioFileName, "precious");
    c.place(path("transcription-lab-timings.json"));
    auto store = makeStore();

    if (c.readTimingsFirst) {
      EXPECT_TRUE(store->loadTimings().isEmpty());
    }
    EXPECT_EQ(store->loadIndex(), QList{e});
    EXPECT_TRUE(store->loadTimings().isEmpty());
    EXPECT_EQ(store->audioFilePath(e), path("audio/" + e.audioFileName));
    EXPECT_EQ(readWholeFile(audioPath(e)), QByteArray("precious"));
    // Byte for byte the planted index, which is indented: the store did not rewrite it just
    // because the timings were bad.
    EXPECT_EQ(readWholeFile(path("transcription-lab-index.json")), goodIndex);
    const QFileInfo timings(path("transcription-lab-timings.json"));
    // exists() follows a link and is false for a dangling one, so isSymLink() is needed to show
    // that nothing at all stands at the path.
    EXPECT_FALSE(timings.exists() || timings.isSymLink());
    const QStringList aside = damagedFolders();
    ASSERT_EQ(aside.size(), 1);
    // QDir::System is what makes the listing include FIFOs and broken links. The list must hold
    // the timings alone, so neither index nor audio was taken along.
    EXPECT_EQ(QDir(path(aside[0])).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"transcription-lab-timings.json"});
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains(aside[0])) << logLines[0].toStdString();

    // The next recording writes timings of the store's own and keeps the earlier recording.
    const TranscriptionLabEntry fresh = entry(-1);
    ASSERT_EQ(store->save(fresh, "new", 0.5, std::nullopt), std::nullopt);
    store->flush();
    EXPECT_EQ(store->loadIndex(), (QList{fresh, e}));
    EXPECT_FALSE(QFileInfo(path("transcription-lab-timings.json")).isSymLink());
    // Only the new recording has a key: the earlier one lost its durations with the damaged file,
    // and no empty record is made up for it.
    EXPECT_EQ(readJson("transcription-lab-timings.json").object().keys(), QStringList{json::encodeUuid(fresh.id)});
    EXPECT_EQ(damagedFolders().size(), 1);
  }
  EXPECT_EQ(readWholeFile(notes), notesText) << "a linked file is never written through";
}

// Two of the four index entries are bad, one for a missing key and one for a wrong type, and one
// of the two timings is a number instead of an object. The rest must stay usable.
TEST_F(TranscriptionLabStoreTest, AnEntryOrDurationThatCannotBeReadHidesOnlyItselfAndIsKeptAsideBeforeTheNextWrite) {
  const TranscriptionLabEntry good = entry(2);
  const TranscriptionLabEntry other = entry(1);
  QJsonObject withoutModel = *entry(3).toJson();
  withoutModel.remove("speechModelID");
  QJsonObject wrongType = *entry(4).toJson();
  wrongType["rawTranscription"] = 4;
  const QByteArray index = QJsonDocument(QJsonArray{*good.toJson(), withoutModel, wrongType, *other.toJson()})
                               .toJson(QJsonDocument::Compact);
  const QByteArray timings =
      QJsonDocument(QJsonObject{{json::encodeUuid(good.id), QJsonObject{{"cleanupDuration", 1.0}}},
                                {json::encodeUuid(other.id), 1}})
          .toJson(QJsonDocument::Compact);
  writeRaw("transcription-lab-index.json", index);
  writeRaw("transcription-lab-timings.json", timings);
  auto store = makeStore();

  EXPECT_EQ(store->loadIndex(), (QList{other, good}));
  EXPECT_EQ(store->loadTimings().keys(), QList{good.id});
  // Three unreadable values, but two lines in the log once both documents are read: the store does
  // not log each bad value separately.
  EXPECT_EQ(logLines.size(), 2) << logLines.join('\n').toStdString();
  store->flush();
  EXPECT_EQ(readWholeFile(path("transcription-lab-index.json")), index) << "reading alone writes nothing";
  // Nothing is kept aside yet, because the originals still stand in their place. The copy becomes
  // necessary only when a write is about to replace them.
  EXPECT_TRUE(damagedFolders().isEmpty());

  const TranscriptionLabEntry fresh = entry();
  ASSERT_EQ(store->save(fresh, "new", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  const QStringList aside = damagedFolders();
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readWholeFile(path(aside[0] + "/transcription-lab-index.json")), index);
  EXPECT_EQ(readWholeFile(path(aside[0] + "/transcription-lab-timings.json")), timings);
  // The two readable entries and the new one. The two bad ones are not carried into the new index
  // and live on only in the folder set aside.
  EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), 3);

  // Once: the next write keeps nothing more.
  ASSERT_EQ(store->save(entry(), "newer", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  // Still the folder from the first save: the file now on disk is the store's own and has nothing
  // unreadable in it.
  EXPECT_EQ(damagedFolders().size(), 1);
}

// The first call on this store is a save, not a load, so the save itself must find the damage and
// set it aside before it writes.
TEST_F(TranscriptionLabStoreTest, ASaveOverADamagedStoreKeepsOnlyTheNewRecording) {
  const TranscriptionLabEntry old = entry(10);
  // A sound array follows the garbage, so an entry could be picked out of the text, but the
  // document as a whole does not parse and none of it may be used.
  writeRaw("transcription-lab-index.json", "garbage" + QJsonDocument(QJsonArray{*old.toJson()}).toJson());
  writeRaw("audio/" + old.audioFileName, "old");
  writeRaw("transcription-lab-timings.json", "{}");
  auto store = makeStore();

  const TranscriptionLabEntry fresh = entry();
  ASSERT_EQ(store->save(fresh, "new", 1.0, std::nullopt), std::nullopt);
  store->flush();
  // The old entry's audio went aside with the damaged store, so the index must not list it.
  EXPECT_EQ(store->loadIndex(), QList{fresh});
  EXPECT_EQ(readWholeFile(audioPath(fresh)), QByteArray("new"));
  EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), 1);
  EXPECT_EQ(damagedFolders().size(), 1);

  // A second damage in the same second, met at the next start, gets a folder of its own.
  store.reset();
  writeRaw("transcription-lab-index.json", "[");
  EXPECT_TRUE(makeStore()->loadIndex().isEmpty());
  EXPECT_EQ(damagedFolders().size(), 2);
}

// Writing the index while the damaged one is still there would destroy the only copy. The
// recording therefore waits in memory until the move succeeds.
TEST_F(TranscriptionLabStoreTest, ADamagedIndexThatCannotBeMovedAsideIsNeverWrittenOver) {
  writeRaw("transcription-lab-index.json", "[{");
  auto store = makeStore();
  bool movable = false;
  // While `movable` is false, && stops before the rename, so the hook reports failure and leaves
  // the files alone. Setting the flag later lets the same store succeed.
  store->moveFile = [&movable](const QString& from, const QString& to) { return movable && QDir().rename(from, to); };
  EXPECT_TRUE(store->loadIndex().isEmpty());

  const TranscriptionLabEntry e = entry();
  // The save is accepted all the same. That it could not be written shows in the held count and in
  // the log, not in the return value.
  ASSERT_EQ(store->save(e, "audio", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  EXPECT_EQ(readWholeFile(path("transcription-lab-index.json")), QByteArray("[{"));
  EXPECT_EQ(store->heldRecordingCount(), 1);
  EXPECT_TRUE(logLines.last().startsWith("Failed to archive transcription lab recording: "))
      << logLines.last().toStdString();

  movable = true;
  // No new recording is needed for another try: flush alone moves the damaged index away and
  // writes what was held.
  store->flush();
  EXPECT_EQ(store->heldRecordingCount(), 0);
  EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), 1);
  const QStringList aside = damagedFolders();
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readWholeFile(path(aside[0] + "/transcription-lab-index.json")), QByteArray("[{"));
}

// What decides is whether the index can be read without fault. A sound one behind a link is used
// and the link kept, while a FIFO, a device or a partly unreadable index is moved aside. The last
// is the case in which writing through the link would cost the target its unreadable part.
TEST_F(TranscriptionLabStoreTest, AnIndexThatIsNoFileOfItsOwnIsMovedAsideUnreadAndALinkedOneIsNeverWrittenThrough) {
  const TranscriptionLabEntry listed = entry(10);
  // One entry that can be read and one value that is no entry, so a reader gets something out of
  // it and must still treat the file as damaged.
  QJsonArray halfDamaged{*listed.toJson(), QJsonValue("not an entry")};
  const QByteArray damagedIndex = QJsonDocument(halfDamaged).toJson();
  const QByteArray validIndex = QJsonDocument(QJsonArray{*listed.toJson()}).toJson();
  QTemporaryDir elsewhere;
  const QString target = elsewhere.filePath("index.json");
  const struct {
    const char* name;
    std::function<void(const QString& indexPath)> place;
    // Tells whether the planted index yields its one good entry. For the FIFO and the device
    // nothing is read, so only the added recording is expected.
    bool keepsListed;
  } cases[] = {
      {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false},
      {"link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }, false},
      {"link to a half-damaged index",
       [&](const QString& p) {
         ASSERT_TRUE(writeFileAtomically(target, damagedIndex));
         ASSERT_TRUE(QFile::link(target, p));
       },
       true},
      {"link to a sound index",
       [&](const QString& p) {
         ASSERT_TRUE(writeFileAtomically(target, validIndex));
         ASSERT_TRUE(QFile::link(target, p));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(root()).removeRecursively());
    // mkfifo and QFile::link do not create parent folders, so the root has to be there before
    // `place` runs.
    ASSERT_TRUE(QDir().mkpath(root()));
    const QString index = path("transcription-lab-index.json");
    c.place(index);
    auto store = makeStore();
    const TranscriptionLabEntry added = entry();
    ASSERT_EQ(store->save(added, "new", std::nullopt, std::nullopt), std::nullopt);
    store->flush();
    const QList<TranscriptionLabEntry> expected = c.keepsListed ? QList{added, listed} : QList{added};
    EXPECT_EQ(store->loadIndex(), expected);
    EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), expected.size());
    if (QString(c.name) == "link to a sound index") {
      EXPECT_TRUE(QFileInfo(index).isSymLink()) << "the link stays, and the index is written through it";
      EXPECT_EQ(QJsonDocument::fromJson(*readWholeFile(target)).array().size(), 2);
      EXPECT_TRUE(damagedFolders().isEmpty());
      continue;
    }
    EXPECT_FALSE(QFileInfo(index).isSymLink());
    const QStringList aside = damagedFolders();
    ASSERT_EQ(aside.size(), 1);
    const QFileInfo kept(path(aside[0] + "/transcription-lab-index.json"));
    // As with any link, exists() asks about the target, so either answer proves that the thing
    // itself was moved.
    EXPECT_TRUE(kept.exists() || kept.isSymLink()) << "moved as it is";
    if (QString(c.name) == "link to a half-damaged index") {
      EXPECT_EQ(readWholeFile(target), damagedIndex) << "the target is not touched";
      // Reads through the link that was moved, which shows that it still leads to the same,
      // unchanged target.
      EXPECT_EQ(readWholeFile(kept.filePath()), damagedIndex);
    }
  }
}

// After the first write, each document is replaced by a link to the user's notes, or by a FIFO, or
// edited by another program: the next save writes a document of the Lab's own and keeps what stood
// there in a damaged-<time> folder (the link as the link, the edit as a copy); the notes stay as
// they were.
TEST_F(TranscriptionLabStoreTest, WhatIsPutInADocumentsPlaceAfterItWasWrittenIsKeptAsideAndNeverWrittenThrough) {
  const QByteArray notes = "# My notes\n- oats\n";
  for (const QString& name :
       {QStringLiteral("transcription-lab-index.json"), QStringLiteral("transcription-lab-timings.json")}) {
    for (const StandingChange found : {StandingChange::link, StandingChange::notAFile, StandingChange::changed}) {
      SCOPED_TRACE(name.toStdString() + " " + std::to_string(int(found)));
      QTemporaryDir home;
      const QString notesPath = home.filePath(QStringLiteral("notes.md"));
      ASSERT_TRUE(writeFileAtomically(notesPath, notes));
      // The second half of the condition lets a root that does not exist yet count as removed.
      ASSERT_TRUE(QDir(root()).removeRecursively() || !QFileInfo::exists(root()));
      logLines.clear();
      auto store = makeStore();
      const TranscriptionLabEntry first = entry(10);
      ASSERT_EQ(store->save(first, "RIFF1", 1.0, std::nullopt), std::nullopt);
      store->flush();
      // What the store itself wrote, kept for comparison with the copy set aside in the case of an
      // edit.
      const QByteArray written = readWholeFile(path(name)).value_or(QByteArray());
      switch (found) {
        case StandingChange::link:
          ASSERT_TRUE(QFile::remove(path(name)));
          ASSERT_TRUE(QFile::link(notesPath, path(name)));
          break;
        case StandingChange::notAFile:
          ASSERT_TRUE(QFile::remove(path(name)));
          ASSERT_EQ(::mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0);
          break;
        // The edit is one trailing space, which leaves the JSON valid with the same content.
        // Parsing would reveal nothing, so the store can notice it only by comparing the file with
        // the one it left. The QFile closes at the end of this block, so the space is on disk
        // before the next save.
        default: {
          QFile file(path(name));
          ASSERT_TRUE(file.open(QIODevice::Append));
          file.write(" ");
        }
      }
      const TranscriptionLabEntry second = entry();
      ASSERT_EQ(store->save(second, "RIFF2", 2.0, std::nullopt), std::nullopt);
      store->flush();
      EXPECT_EQ(readWholeFile(notesPath), notes);
      EXPECT_FALSE(QFileInfo(path(name)).isSymLink());
      // The first recording is still listed although its document was replaced, and both documents
      // below have two records again: they are written from what the store holds, not from what
      // stood at the path.
      EXPECT_EQ(store->loadIndex(), (QList{second, first}));
      EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), 2);
      EXPECT_EQ(readJson("transcription-lab-timings.json").object().size(), 2);
      const QStringList folders = damagedFolders();
      ASSERT_EQ(folders.size(), 1);
      const QString kept = path(folders.front() + QLatin1Char('/') + name);
      // Only the link case leaves a link in the folder. It is moved as a link and not replaced by
      // a copy of the notes.
      EXPECT_EQ(QFileInfo(kept).isSymLink(), found == StandingChange::link);
      if (found == StandingChange::changed) {
        EXPECT_EQ(readWholeFile(kept), written + " ");
      }
      EXPECT_TRUE(logLines.join('\n').contains(name + QStringLiteral(" as it was")))
          << logLines.join('\n').toStdString();
    }
  }
}

// The audio folder put in its place while the app runs: a link to a folder of the user's never
// gets a recording, nor has its mode changed; it goes aside as it is, as a document would.
TEST_F(TranscriptionLabStoreTest, WhatIsPutInTheAudioFoldersPlaceAfterItWasWrittenIsMovedAsideAndGetsNoRecording) {
  struct Case {
    const char* name;
    bool link;
  };
  for (const Case& c : {Case{"a link to the user's folder", true}, Case{"a file", false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const QString music = home.filePath(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(music));
    // Set explicitly, so that the umask of the test run cannot change the mode compared at the
    // end.
    ASSERT_EQ(::chmod(QFile::encodeName(music).constData(), 0755), 0);
    ASSERT_TRUE(QDir(root()).removeRecursively() || !QFileInfo::exists(root()));
    logLines.clear();
    auto store = makeStore();
    const TranscriptionLabEntry first = entry(10);
    ASSERT_EQ(store->save(first, "RIFF1", 1.0, std::nullopt), std::nullopt);
    store->flush();
    // The first recording's audio goes with the folder, so from here on only the second one's
    // audio is checked.
    ASSERT_TRUE(QDir(path("audio")).removeRecursively());
    if (c.link) {
      ASSERT_TRUE(QFile::link(music, path("audio")));
    } else {
      // Puts a plain file where the folder was. A recording cannot be written below it until it
      // has been moved away.
      writeRaw("audio", "not a folder");
    }
    const TranscriptionLabEntry second = entry();
    ASSERT_EQ(store->save(second, "RIFF2", 2.0, std::nullopt), std::nullopt);
    store->flush();
    EXPECT_TRUE(QDir(music).isEmpty()) << "no recording in the user's folder";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(music).constData(), &info), 0);
    // The mask keeps the permission bits and leaves out the file type that st_mode also carries.
    // stat is given the target folder itself, not the link.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the user's folder is not closed";
    EXPECT_FALSE(QFileInfo(path("audio")).isSymLink());
    EXPECT_EQ(readWholeFile(audioPath(second)), QByteArray("RIFF2"));
    const QStringList folders = damagedFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString kept = path(folders.front() + QStringLiteral("/audio"));
    EXPECT_EQ(QFileInfo(kept).isSymLink(), c.link);
    if (c.link) {
      EXPECT_EQ(QFileInfo(kept).symLinkTarget(), music);
    }
    EXPECT_TRUE(logLines.join('\n').contains(QStringLiteral("audio folder"))) << logLines.join('\n').toStdString();
  }
}

// The audio folder found as a link to a folder of the user's when the Lab is read: not adopted.
// The user's folder keeps its mode and its files (one named as a recording the index drops), the
// link goes aside as it is, and the recordings go to a folder of the Lab's own. Also on a FUSE disk
// that renames nothing, where one mounts.
TEST_F(TranscriptionLabStoreTest, AnAudioFolderThatIsALinkAtLoadIsSetAsideAndItsTargetKeepsItsModeAndFiles) {
  for (const bool fuse : {false, true}) {
    SCOPED_TRACE(fuse ? "on a disk that renames nothing" : "on a plain disk");
    // Filled only on the second pass. It is declared before the store, so the store ends first and
    // the disk goes away after it.
    std::optional<test::NoRenameDisk> disk;
    if (fuse) {
      disk.emplace();
      // A break and not GTEST_SKIP: the pass on the plain disk has already run and its result
      // should stand.
      if (!disk->isMounted()) break;
    }
    QTemporaryDir plain;
    const QDir base(fuse ? disk->path() : plain.path());
    const QString lab = base.filePath(QStringLiteral("Wendril/transcription-lab"));
    const QString music = base.filePath(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(music));
    // At 0.01 seconds this entry is dropped when the index is read, and a dropped entry has its
    // audio deleted. Followed through the link, that would remove the file of the same name in the
    // user's folder.
    const TranscriptionLabEntry tooShort = entry(20, 0.01);
    const TranscriptionLabEntry listed = entry(10);
    for (const TranscriptionLabEntry& e : {tooShort, listed}) {
      QFile file(music + QLatin1Char('/') + e.audioFileName);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_EQ(file.write("the user's"), 10);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(music).constData(), 0755), 0);
    // Taken before the store exists. The comparison at the end then catches both a file added to
    // the user's folder and one removed from it.
    const QStringList names = QDir(music).entryList(QDir::Files);
    ASSERT_TRUE(writeFileAtomically(lab + QStringLiteral("/transcription-lab-index.json"),
                                    QJsonDocument(QJsonArray{*listed.toJson(), *tooShort.toJson()}).toJson()));
    ASSERT_TRUE(QFile::link(music, lab + QStringLiteral("/audio")));

    logLines.clear();
    // Built by hand, as makeStore always uses the fixture's root and this pass may be on another
    // disk. damagedFolders is bound to that root too, so the listing below is spelled out.
    TranscriptionLabStore store(lab, 50);
    store.clock = &clock;
    store.debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
    const TranscriptionLabEntry next = entry();
    ASSERT_EQ(store.save(next, "RIFFnew", 1.0, std::nullopt), std::nullopt);
    store.flush();
    const QString said = logLines.join('\n');
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(music).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the user's folder is not closed";
    EXPECT_EQ(QDir(music).entryList(QDir::Files), names) << "nothing written into it or removed from it";
    EXPECT_FALSE(QFileInfo(lab + QStringLiteral("/audio")).isSymLink());
    // The new recording has the same path as it would have through the link, but audio is now a
    // real folder that the store made.
    EXPECT_EQ(readWholeFile(lab + QStringLiteral("/audio/") + next.audioFileName), QByteArray("RIFFnew"))
        << said.toStdString();
    const QStringList folders =
        QDir(lab).entryList({QStringLiteral("damaged-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1) << said.toStdString();
    const QFileInfo kept(lab + QLatin1Char('/') + folders.front() + QStringLiteral("/audio"));
    EXPECT_TRUE(kept.isSymLink());
    EXPECT_EQ(kept.symLinkTarget(), music);
    EXPECT_TRUE(said.contains(QStringLiteral("audio folder"))) << said.toStdString();
  }
}

// The capital and the small spelling are two keys in JSON but one id, so the three keys come down
// to a single timing.
TEST_F(TranscriptionLabStoreTest, TimingKeysThatAreNotUuidsAreSkippedAndVanishAtTheNextSave) {
  auto store = makeStore();
  const TranscriptionLabEntry e = entry();
  const QString upper = json::encodeUuid(e.id);
  writeRaw("transcription-lab-index.json", QJsonDocument(QJsonArray{*e.toJson()}).toJson());
  writeRaw("transcription-lab-timings.json",
           QJsonDocument(QJsonObject{{"not-a-uuid", QJsonObject()},
                                     {upper, QJsonObject{{"cleanupDuration", 1.0}}},
                                     {upper.toLower(), QJsonObject{{"cleanupDuration", 1.0}}}})
               .toJson());
  const auto timings = store->loadTimings();
  EXPECT_EQ(timings.size(), 1);
  EXPECT_EQ(timings.value(e.id), (TranscriptionLabStageTimings{std::nullopt, 1.0}));

  const TranscriptionLabEntry next = entry();
  ASSERT_EQ(store->save(next, "a", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  const QJsonObject written = readJson("transcription-lab-timings.json").object();
  QStringList expected{json::encodeUuid(next.id), upper};
  // QJsonObject::keys() comes back sorted, while the new id is random, so the expected list has to
  // be sorted to match.
  expected.sort();
  EXPECT_EQ(written.keys(), expected);
  EXPECT_TRUE(damagedFolders().isEmpty()) << "a key that names no entry is no damage";
}

// The names come from the index file, which anyone can edit, so they must not be joined to the
// audio folder as they are. The list has an absolute path, climbs out of the folder, a bare `..`,
// a name that is no UUID, and one that begins correctly but goes on with a slash.
TEST_F(TranscriptionLabStoreTest, AudioNamesThatAreNotPlainRecordingNamesAreNeverOpenedOrDeleted) {
  QTemporaryDir outside;
  const QString victim = outside.filePath("victim.wav");
  ASSERT_TRUE(writeFileAtomically(victim, "keep me"));
  writeRaw("elsewhere.wav", "keep me too");
  const QStringList unsafeNames = {victim,      "../elsewhere.wav",
                                   "..",        "audio/../../elsewhere.wav",
                                   "notes.txt", json::encodeUuid(QUuid::createUuid()) + ".wav/.."};
  for (const QString& name : unsafeNames) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(QDir(root()).removeRecursively());
    writeRaw("elsewhere.wav", "keep me too");
    logLines.clear();
    // The short duration is what makes the test bite: a dropped entry has its audio deleted, so a
    // name taken at its word would cost the file it points to.
    TranscriptionLabEntry unsafe = entry(5, 0.01);
    unsafe.audioFileName = name;
    writeRaw("transcription-lab-index.json", QJsonDocument(QJsonArray{*unsafe.toJson()}).toJson());
    auto store = makeStore();

    // Too short: dropped on read, but its "audio" is not touched.
    EXPECT_TRUE(store->loadIndex().isEmpty());
    store->flush();
    EXPECT_EQ(store->audioFilePath(unsafe), std::nullopt);
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_TRUE(QFile::exists(path("elsewhere.wav")));
    EXPECT_FALSE(logLines.isEmpty());
    // A save under such a name is refused before anything is written.
    unsafe.audioDuration = 1.0;
    EXPECT_NE(store->save(unsafe, "x", std::nullopt, std::nullopt), std::nullopt);
    store->flush();
    EXPECT_EQ(readWholeFile(victim), QByteArray("keep me"));
    EXPECT_EQ(readWholeFile(path("elsewhere.wav")), QByteArray("keep me too"));
  }
  EXPECT_TRUE(TranscriptionLabStore::isPlainAudioFileName(json::encodeUuid(QUuid::createUuid()) + ".wav"));
  // Small letters are accepted too, in keeping with ids being read in either case.
  EXPECT_TRUE(TranscriptionLabStore::isPlainAudioFileName(json::encodeUuid(QUuid::createUuid()).toLower() + ".wav"));
}

// JSON has no way to write NaN, so such an entry could never go into the index. It must be turned
// away at save, before its audio is written or an older entry replaced.
TEST_F(TranscriptionLabStoreTest, ARecordingThatCannotBeStoredIsRefusedBeforeAnythingChanges) {
  auto store = makeStore();
  const TranscriptionLabEntry kept = entry(1);
  ASSERT_EQ(store->save(kept, "kept", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  const QByteArray indexBefore = *readWholeFile(path("transcription-lab-index.json"));

  TranscriptionLabEntry broken = entry();
  broken.audioDuration = std::nan("");
  EXPECT_NE(store->save(broken, "new", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_NE(store->save(entry(), "new", std::nan(""), std::nullopt), std::nullopt);
  // The same id as a stored recording: a refusal that came too late would already have replaced
  // its audio or its entry.
  TranscriptionLabEntry keptAgain = kept;
  keptAgain.audioDuration = std::nan("");
  EXPECT_NE(store->save(keptAgain, "newer", std::nullopt, std::nullopt), std::nullopt);
  store->flush();
  EXPECT_FALSE(QFile::exists(audioPath(broken)));
  EXPECT_EQ(readWholeFile(path("transcription-lab-index.json")), indexBefore);
  EXPECT_EQ(store->loadIndex(), QList{kept});
  EXPECT_EQ(readWholeFile(audioPath(kept)), QByteArray("kept"));
}

// The folder standing at the audio path makes the write fail without any change to permissions,
// and removing it later clears the way again.
TEST_F(TranscriptionLabStoreTest, ARecordingThatCouldNotBeWrittenIsKeptAndWrittenWithTheNextSave) {
  auto store = makeStore();
  const TranscriptionLabEntry first = entry(1);
  // A folder where the audio file would go.
  ASSERT_TRUE(QDir().mkpath(audioPath(first)));
  ASSERT_EQ(store->save(first, "first", 0.5, std::nullopt), std::nullopt);
  store->flush();
  EXPECT_EQ(store->heldRecordingCount(), 1);
  EXPECT_EQ(store->loadIndex(), QList{first}) << "held, and still listed while the app runs";
  // The index on disk and the one in memory differ here on purpose. After a crash, an entry on
  // disk without its audio would point to nothing.
  EXPECT_TRUE(readJson("transcription-lab-index.json").array().isEmpty()) << "the file lists no missing audio";
  ASSERT_FALSE(logLines.isEmpty());
  EXPECT_TRUE(logLines.last().startsWith("Failed to archive transcription lab recording: "))
      << logLines.last().toStdString();

  ASSERT_TRUE(QDir(audioPath(first)).removeRecursively());
  const TranscriptionLabEntry second = entry();
  ASSERT_EQ(store->save(second, "second", std::nullopt, std::nullopt), std::nullopt);
  // The second save brings the held recording along, so the file ends up with both, and with the
  // durations given when the first was saved.
  store->flush();
  EXPECT_EQ(store->heldRecordingCount(), 0);
  EXPECT_EQ(readWholeFile(audioPath(first)), QByteArray("first"));
  EXPECT_EQ(readJson("transcription-lab-index.json").array().size(), 2);
  EXPECT_TRUE(readJson("transcription-lab-timings.json").object().contains(json::encodeUuid(first.id)));
}

// The disk is freed after the last failed save and the app then quits: no later save comes to
// write what is held, so the store's end must.
TEST_F(TranscriptionLabStoreTest, ARecordingHeldAtTheEndIsWrittenWhenTheDiskTakesItThen) {
  auto store = makeStore();
  const TranscriptionLabEntry held = entry(1);
  ASSERT_TRUE(QDir().mkpath(audioPath(held)));
  ASSERT_EQ(store->save(held, "held", 0.5, std::nullopt), std::nullopt);
  // Waits for the failed attempt itself and does not call flush, which would try again. The only
  // later attempt is then the one made as the store ends.
  ASSERT_TRUE(test::spinUntil([&] { return logLines.join('\n').contains("Failed to archive"); }))
      << "the save's write never failed";
  EXPECT_EQ(store->heldRecordingCount(), 1);
  ASSERT_TRUE(QDir(audioPath(held)).removeRecursively());
  store.reset();

  EXPECT_EQ(readWholeFile(audioPath(held)), QByteArray("held"));
  // A new store has nothing in memory, so finding the entry proves that it was written with its
  // audio.
  EXPECT_EQ(makeStore()->loadIndex(), QList{held});
  EXPECT_TRUE(readJson("transcription-lab-timings.json").object().contains(json::encodeUuid(held.id)));
}

// Each recording is 5 bytes and the bound is 10. Two fit exactly, as reaching the bound is
// allowed. The third would make 15, so the oldest is dropped, and the fourth pushes out the next:
// the held count runs 1, 2, 2, 2.
TEST_F(TranscriptionLabStoreTest, RecordingsThatCannotBeWrittenAreHeldUpToAByteBoundAndTheUserIsToldOnce) {
  auto store = makeStore();
  int notices = 0;
  store->onRecordingsDropped = [&notices] { ++notices; };
  store->maxHeldAudioBytes = 10;
  QList<TranscriptionLabEntry> stuck;
  for (int i = 0; i < 4; ++i) {
    stuck.append(entry(100 - i));
    // A folder where its audio would go: no write of it ever works.
    ASSERT_TRUE(QDir().mkpath(audioPath(stuck.last())));
    ASSERT_EQ(store->save(stuck.last(), "12345", std::nullopt, std::nullopt), std::nullopt);
    // Lets each write fail before the next save, so the count can be checked step by step.
    store->flush();
    EXPECT_EQ(store->heldRecordingCount(), std::min(i + 1, 2)) << i;
  }
  // The oldest gave way, each when the held audio passed the bound.
  EXPECT_EQ(store->loadIndex(), (QList{stuck[3], stuck[2]}));
  EXPECT_EQ(store->loadTimings().size(), 2);
  // A dropped recording leaves no durations behind, and the log names its id, the only trace left
  // of it.
  for (int dropped : {0, 1}) EXPECT_FALSE(store->loadTimings().contains(stuck[dropped].id)) << dropped;
  EXPECT_EQ(notices, 1) << "told once, not for every recording dropped";
  const QString log = logLines.join('\n');
  EXPECT_TRUE(log.contains(json::encodeUuid(stuck[0].id))) << log.toStdString();
  EXPECT_TRUE(log.contains(json::encodeUuid(stuck[1].id))) << log.toStdString();
}

TEST_F(TranscriptionLabStoreTest, ADiskThatStaysFullLosesNoRecordingUnderTheBound) {
  test::SmallDisk disk(512 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  // Uses the store's own default bound on held audio. Seven recordings of 16 KiB make 112 KiB,
  // which stays below it and also fits on the 512 KiB disk once that is emptied.
  auto store = std::make_unique<TranscriptionLabStore>(disk.filePath(QStringLiteral("transcription-lab")));
  int notices = 0;
  store->onRecordingsDropped = [&notices] { ++notices; };
  ASSERT_TRUE(disk.fill());
  const QByteArray audio(16 * 1024, 'a');
  QList<TranscriptionLabEntry> saved;
  for (int i = 0; i < 7; ++i) {
    // Each entry is a second newer than the last, and prepending keeps the list newest first, the
    // order that loadIndex returns.
    saved.prepend(entry(100 - i));
    ASSERT_EQ(store->save(saved.first(), audio, 0.5, std::nullopt), std::nullopt);
    store->flush();
  }
  EXPECT_EQ(store->heldRecordingCount(), 7);
  EXPECT_EQ(store->loadIndex(), saved);
  EXPECT_EQ(notices, 0);

  disk.unfill();
  // Nothing is saved in between, so this flush alone must write the seven recordings that were
  // held.
  store->flush();
  EXPECT_EQ(store->heldRecordingCount(), 0);
  for (const TranscriptionLabEntry& e : saved) {
    EXPECT_EQ(readWholeFile(disk.filePath("transcription-lab/audio/" + e.audioFileName)), audio);
  }
  const QJsonArray index =
      QJsonDocument::fromJson(*readWholeFile(disk.filePath("transcription-lab/transcription-lab-index.json"))).array();
  EXPECT_EQ(index.size(), 7);

  // Past the bound the oldest goes, and the user hears of it.
  ASSERT_TRUE(disk.fill());
  // Now the bound is 32 KiB: two recordings fit, the third makes 48 KiB, and the one from 10
  // seconds ago gives way. That is the first drop of this store, hence one notice.
  store->maxHeldAudioBytes = 2 * audio.size();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(store->save(entry(10 - i), audio, std::nullopt, std::nullopt), std::nullopt);
    store->flush();
  }
  EXPECT_EQ(store->heldRecordingCount(), 2);
  EXPECT_EQ(notices, 1);
  // Two recordings are still held, and the store tries to write them as it ends. It was declared
  // after the disk, so it ends while the disk is still mounted and now has room.
  disk.unfill();
}

// The data folder is redirected before the first store is made, since the default path is worked
// out on construction.
TEST_F(TranscriptionLabStoreTest, DefaultFolderIsInsideTheDataFolder) {
  test::ScopedDataDir data;
  EXPECT_EQ(TranscriptionLabStore().directoryURL, data.filePath("transcription-lab"));
  EXPECT_EQ(TranscriptionLabStore().maxEntries, 50);
}

}  // namespace
}  // namespace wendril
