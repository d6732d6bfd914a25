/*
 * Checks the two stores that keep voice data as JSON arrays on disk: one file for all recognized
 * voices, and one file per entry for speaker profiles. Most tests write through upsert, then look
 * both at the raw file and at what loading returns, since the stored order and the loaded order
 * follow different rules. The rest cover refusal: damaged files, values JSON cannot hold and a
 * full disk must each give an error and leave the earlier bytes as they were.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <limits>

#include "core/Json.h"
#include "speech/RecognizedVoiceStore.h"
#include "speech/TranscriptionLabSpeakerProfileStore.h"
#include "speech/VoicePrintFiles.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"
#include "support/SmallDisk.h"

namespace wendril {
namespace {

// Goes through the same conversion as the stored dates, so at(50) is written to the file as the
// number 50.
QDateTime at(double seconds) { return json::decodeDate(seconds); }

// Every call makes a new id, so two calls with the same name are two voices. To update a stored
// voice, change the returned object and upsert it again.
RecognizedVoiceProfile voice(const QString& name, double updated, double created = 0) {
  RecognizedVoiceProfile v;
  v.id = QUuid::createUuid();
  v.displayName = name;
  // These values are exact in binary, so equality after a round trip through JSON does not depend
  // on rounding.
  v.embedding = {0.25f, -0.5f, 0.125f};
  v.updateCount = 2;
  v.createdAt = at(created);
  v.updatedAt = at(updated);
  v.evidenceTranscript = QStringLiteral("said by ") + name;
  return v;
}

// Entry and label together identify a profile: upserting the same pair again replaces the earlier
// one.
TranscriptionLabSpeakerProfile speaker(const QUuid& entry, const QString& label,
                                       std::optional<QUuid> link = std::nullopt) {
  return {entry, label, label + QStringLiteral(" name"), false, link, QStringLiteral("words of ") + label};
}

QStringList names(const QList<RecognizedVoiceProfile>& voices) {
  QStringList list;
  for (const auto& v : voices) list.append(v.displayName);
  return list;
}

QStringList labels(const QList<TranscriptionLabSpeakerProfile>& profiles) {
  QStringList list;
  for (const auto& p : profiles) list.append(p.speakerID);
  return list;
}

// If the file cannot be opened, the test is marked as failed but goes on with empty contents.
QByteArray contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void writeRaw(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

class VoicePrintStoreTest : public ::testing::Test {
 protected:
  // Must stay first: the folder paths are built from it and the stores from those paths, in
  // declaration order.
  QTemporaryDir root;
  // Two levels down, so a first upsert also has to create the parents.
  QString voicesFolder = root.filePath(QStringLiteral("Wendril/recognized-voices"));
  QString profilesFolder = root.filePath(QStringLiteral("Wendril/transcription-lab-speaker-profiles"));
  RecognizedVoiceStore voices{voicesFolder};
  TranscriptionLabSpeakerProfileStore profiles{profilesFolder};
};

TEST_F(VoicePrintStoreTest, DefaultFoldersAreUnderTheDataFolderAndCreationTouchesNothing) {
  // Has to exist before the stores, whose default folders are expected inside it.
  test::ScopedDataDir data;
  const RecognizedVoiceStore defaultVoices;
  const TranscriptionLabSpeakerProfileStore defaultProfiles;
  EXPECT_EQ(defaultVoices.directoryURL, data.filePath(QStringLiteral("recognized-voices")));
  EXPECT_EQ(defaultProfiles.directoryURL, data.filePath(QStringLiteral("transcription-lab-speaker-profiles")));
  EXPECT_TRUE(QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(VoicePrintStoreTest, MissingFilesAndFoldersReadAsEmpty) {
  ASSERT_TRUE(voices.loadAll().ok());
  EXPECT_TRUE(voices.loadAll().value().isEmpty());
  ASSERT_TRUE(profiles.loadAll().ok());
  EXPECT_TRUE(profiles.loadAll().value().isEmpty());
  ASSERT_TRUE(profiles.load(QUuid::createUuid()).ok());
  EXPECT_TRUE(profiles.load(QUuid::createUuid()).value().isEmpty());
  // Reading must not create even the parent folder; only a write may.
  EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("Wendril"))));
}

TEST_F(VoicePrintStoreTest, FirstUpsertCreatesTheFolderAndAOneElementArrayThatReadsBack) {
  const RecognizedVoiceProfile alice = voice(QStringLiteral("Alice"), 100, 50);
  ASSERT_TRUE(voices.upsert(alice).ok());
  const QJsonDocument document = QJsonDocument::fromJson(contents(voices.fileURL()));
  ASSERT_TRUE(document.isArray());
  ASSERT_EQ(document.array().size(), 1);
  const QJsonObject object = document.array().first().toObject();
  EXPECT_EQ(object.value(QStringLiteral("id")).toString(), json::encodeUuid(alice.id));
  EXPECT_EQ(object.value(QStringLiteral("createdAt")).toDouble(), 50);
  EXPECT_EQ(object.value(QStringLiteral("updateCount")).toInt(), 2);
  // Counting the keys makes this fail when a field is added to or dropped from the file format,
  // which the round trip below might not notice.
  EXPECT_EQ(object.keys().size(), 8);
  const auto loaded = voices.loadAll();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), QList<RecognizedVoiceProfile>{alice});
}

TEST_F(VoicePrintStoreTest, VoicesLoadNewestUpdateFirstThenNewestCreation) {
  const RecognizedVoiceProfile old = voice(QStringLiteral("old"), 10, 1);
  const RecognizedVoiceProfile tiedEarly = voice(QStringLiteral("tiedEarly"), 20, 2);
  const RecognizedVoiceProfile tiedLate = voice(QStringLiteral("tiedLate"), 20, 5);
  const RecognizedVoiceProfile newest = voice(QStringLiteral("newest"), 30, 3);
  // Stored in an order unlike the expected one, so loading has to sort. The two voices updated at
  // 20 are split by creation time, 5 before 2, while "newest" leads with its update at 30 although
  // it was created at 3.
  for (const auto& v : {old, tiedEarly, newest, tiedLate}) ASSERT_TRUE(voices.upsert(v).ok());
  EXPECT_EQ(names(voices.loadAll().value()), (QStringList{"newest", "tiedLate", "tiedEarly", "old"}));
}

TEST_F(VoicePrintStoreTest, UpsertOfAStoredVoiceReplacesItAndWritesItLast) {
  RecognizedVoiceProfile a = voice(QStringLiteral("a"), 30);
  const RecognizedVoiceProfile b = voice(QStringLiteral("b"), 20);
  ASSERT_TRUE(voices.upsert(a).ok());
  ASSERT_TRUE(voices.upsert(b).ok());
  a.displayName = QStringLiteral("a renamed");
  // Moves the voice from newest to oldest, since 10 is now below the 20 of "b". The loaded order
  // must follow the new date and not the one first stored.
  a.updatedAt = at(10);
  ASSERT_TRUE(voices.upsert(a).ok());
  // Reads the raw file because loadAll sorts and would hide the position in which the voice was
  // written.
  const QJsonArray stored = QJsonDocument::fromJson(contents(voices.fileURL())).array();
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored.last().toObject().value(QStringLiteral("displayName")).toString(), "a renamed");
  EXPECT_EQ(names(voices.loadAll().value()), (QStringList{"b", "a renamed"}));
}

TEST_F(VoicePrintStoreTest, SpeakerLabelsSortNaturallyAndUpsertKeepsTheOtherSpeakers) {
  const QUuid entry = QUuid::createUuid();
  // Plain text order would put "Speaker 10" before "Speaker 2" and the lower-case "speaker 3"
  // last. The expected order compares digits as numbers and ignores case.
  for (const char* label : {"Speaker 10", "speaker 3", "Speaker 2", "Speaker 1"}) {
    ASSERT_TRUE(profiles.upsert(speaker(entry, QString::fromLatin1(label))).ok());
  }
  // Same entry and label as a stored profile, so this replaces it; the count stays at four and the
  // other three are untouched.
  TranscriptionLabSpeakerProfile changed = speaker(entry, QStringLiteral("Speaker 2"));
  changed.displayName = QStringLiteral("Me");
  changed.isMe = true;
  ASSERT_TRUE(profiles.upsert(changed).ok());
  const auto loaded = profiles.load(entry);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(labels(loaded.value()), (QStringList{"Speaker 1", "Speaker 2", "speaker 3", "Speaker 10"}));
  EXPECT_EQ(loaded.value().at(1), changed);
}

TEST_F(VoicePrintStoreTest, ALinkIsWrittenOnlyWhenPresentAndAMissingOrNullKeyReadsAsNoLink) {
  const QUuid entry = QUuid::createUuid();
  const QUuid voiceID = QUuid::createUuid();
  ASSERT_TRUE(profiles.upsert(speaker(entry, QStringLiteral("A"))).ok());
  ASSERT_TRUE(profiles.upsert(speaker(entry, QStringLiteral("B"), voiceID)).ok());
  // New profiles are appended, so "A" without a link is at index 0 and "B" with one is at index 1.
  const QJsonArray stored = QJsonDocument::fromJson(contents(profiles.fileURL(entry))).array();
  EXPECT_FALSE(stored.at(0).toObject().contains(QStringLiteral("recognizedVoiceID")));
  EXPECT_EQ(stored.at(1).toObject().value(QStringLiteral("recognizedVoiceID")).toString(), json::encodeUuid(voiceID));

  // Starts from an object the store wrote itself, so the single changed key is the only possible
  // cause of each result below.
  QJsonObject withNull = stored.at(0).toObject();
  withNull.insert(QStringLiteral("recognizedVoiceID"), QJsonValue::Null);
  EXPECT_EQ(TranscriptionLabSpeakerProfileStore::fromJson(withNull)->recognizedVoiceID, std::nullopt);
  // A link that is present but is not an id refuses the whole profile; it is not quietly read as
  // no link.
  QJsonObject notAnID = stored.at(0).toObject();
  notAnID.insert(QStringLiteral("recognizedVoiceID"), QStringLiteral("nobody"));
  EXPECT_FALSE(TranscriptionLabSpeakerProfileStore::fromJson(notAnID));
  QJsonObject missingRequired = stored.at(0).toObject();
  missingRequired.remove(QStringLiteral("evidenceTranscript"));
  EXPECT_FALSE(TranscriptionLabSpeakerProfileStore::fromJson(missingRequired));
}

TEST_F(VoicePrintStoreTest, LoadAllReadsOnlyJsonFilesGroupedByEntryText) {
  // Fixed ids, because the order of entries follows their text: "0A…" sorts before "F0…". Random
  // ids would make the expected order a matter of chance.
  const QUuid low = QUuid::fromString(QStringLiteral("0A000000-0000-4000-8000-000000000000"));
  const QUuid high = QUuid::fromString(QStringLiteral("F0000000-0000-4000-8000-000000000000"));
  // Written in the reverse of the expected order, both between entries and within this one, so the
  // result cannot come from write order.
  ASSERT_TRUE(profiles.upsert(speaker(high, QStringLiteral("Speaker 10"))).ok());
  ASSERT_TRUE(profiles.upsert(speaker(high, QStringLiteral("Speaker 2"))).ok());
  ASSERT_TRUE(profiles.upsert(speaker(low, QStringLiteral("Speaker 1"))).ok());
  // Not ".json" exactly: never read, whatever they hold.
  writeRaw(profilesFolder + QStringLiteral("/notes.JSON"), "garbage");
  writeRaw(profilesFolder + QStringLiteral("/notes.txt"), "garbage");
  // Had either garbage file been parsed, this call would fail, so its success shows that both were
  // skipped.
  const auto all = profiles.loadAll();
  ASSERT_TRUE(all.ok()) << all.error().message.toStdString();
  EXPECT_EQ(labels(all.value()), (QStringList{"Speaker 1", "Speaker 2", "Speaker 10"}));
  EXPECT_EQ(all.value().first().entryID, low);
}

// Each case leaves a damaged file that every read and upsert must report, by name, without
// writing over it.
TEST_F(VoicePrintStoreTest, AnUnreadableStoreIsAnErrorThatNamesTheFileAndIsNeverWrittenOver) {
  // The damage sits at three depths: valid JSON of the wrong top-level type, text that does not
  // parse, and a proper array whose element lacks required keys.
  const struct {
    const char* name;
    QByteArray data;
  } cases[] = {
      {"object instead of array", R"({"id":"x"})"},
      {"not JSON", "[{"},
      {"a voice missing a key", R"([{"id":"0A000000-0000-4000-8000-000000000000"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRaw(voices.fileURL(), c.data);
    const auto loaded = voices.loadAll();
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().message.contains(voices.fileURL())) << loaded.error().message.toStdString();
    // An upsert has to keep the voices already stored, so it must read the file first. When that
    // fails it has to stop, or the new voice would replace data that might still be recovered.
    const Result<void> written = voices.upsert(voice(QStringLiteral("new"), 1));
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().message.contains(voices.fileURL()));
    EXPECT_EQ(contents(voices.fileURL()), c.data);
  }

  // Profiles have one file per entry, so damage stays local: loading or updating the bad entry
  // fails, the good entry still loads, and loadAll fails as a whole instead of returning a partial
  // list.
  const QUuid good = QUuid::createUuid();
  const QUuid bad = QUuid::createUuid();
  ASSERT_TRUE(profiles.upsert(speaker(good, QStringLiteral("Speaker 1"))).ok());
  writeRaw(profiles.fileURL(bad), "{}");
  const auto all = profiles.loadAll();
  ASSERT_FALSE(all.ok());
  EXPECT_TRUE(all.error().message.contains(profiles.fileURL(bad)));
  EXPECT_TRUE(profiles.load(good).ok());
  EXPECT_FALSE(profiles.load(bad).ok());
  EXPECT_FALSE(profiles.upsert(speaker(bad, QStringLiteral("Speaker 1"))).ok());
  EXPECT_EQ(contents(profiles.fileURL(bad)), "{}");
}

TEST_F(VoicePrintStoreTest, ANonFiniteNumberIsRefusedBeforeAnythingIsStored) {
  const RecognizedVoiceProfile kept = voice(QStringLiteral("kept"), 5);
  ASSERT_TRUE(voices.upsert(kept).ok());
  const QByteArray before = contents(voices.fileURL());

  // JSON has no way to write NaN or infinity. The bad values sit at different positions, so
  // checking only the first number of the embedding would not be enough.
  RecognizedVoiceProfile nan = voice(QStringLiteral("nan"), 6);
  nan.embedding[1] = std::numeric_limits<float>::quiet_NaN();
  RecognizedVoiceProfile inf = voice(QStringLiteral("inf"), 6);
  inf.embedding[0] = -std::numeric_limits<float>::infinity();
  RecognizedVoiceProfile noDate = voice(QStringLiteral("noDate"), 6);
  // A null date has no number of seconds to store, so it is refused like the bad floats.
  noDate.updatedAt = QDateTime();
  for (const auto& bad : {nan, inf, noDate}) {
    SCOPED_TRACE(bad.displayName.toStdString());
    const Result<void> written = voices.upsert(bad);
    ASSERT_FALSE(written.ok());
    // This code marks the value itself as the problem, unlike writeFailed, which the full-disk
    // test expects.
    EXPECT_EQ(written.error().code, voicePrintFiles::valueNotStorable);
  }
  // Comparing bytes shows the refusals left the file unchanged, not merely that it still loads.
  EXPECT_EQ(contents(voices.fileURL()), before);
  EXPECT_EQ(voices.loadAll().value(), QList<RecognizedVoiceProfile>{kept});
}

TEST_F(VoicePrintStoreTest, FilesAndFoldersAreReadableByTheUserOnly) {
  const QUuid entry = QUuid::createUuid();
  // A folder left open by an earlier version is closed on the next write.
  QDir().mkpath(voicesFolder);
  // Qt uses one hex digit each for owner, user, group and others. 0x7775 therefore gives the group
  // full access and others read and enter, all of which the upsert must take away.
  QFile::setPermissions(voicesFolder, QFileDevice::Permissions(0x7775));
  ASSERT_TRUE(voices.upsert(voice(QStringLiteral("a"), 1)).ok());
  ASSERT_TRUE(profiles.upsert(speaker(entry, QStringLiteral("Speaker 1"))).ok());
  // Qt reports the owner's rights and the current user's rights as separate flags. The user owns
  // these files, so both sets appear and an exact comparison needs both.
  const auto ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
  const auto ownerOnlyFile =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
  // The voices folder existed with open rights, while the profiles folder was created by the
  // upsert, so both ways of ending up closed are covered.
  for (const QString& folder : {voicesFolder, profilesFolder}) {
    EXPECT_EQ(QFileInfo(folder).permissions(), ownerOnlyFolder) << folder.toStdString();
  }
  for (const QString& file : {voices.fileURL(), profiles.fileURL(entry)}) {
    EXPECT_EQ(QFileInfo(file).permissions(), ownerOnlyFile) << file.toStdString();
  }
  // A rewrite keeps them closed.
  ASSERT_TRUE(voices.upsert(voice(QStringLiteral("b"), 2)).ok());
  // Repeated because replacing a file can give it fresh default rights.
  EXPECT_EQ(QFileInfo(voices.fileURL()).permissions(), ownerOnlyFile);
}

TEST(VoicePrintStoreOnAFullDisk, AFailedWriteKeepsTheEarlierFileAndSaysSo) {
  test::SmallDisk disk(256 * 1024);
  // Where the small disk cannot be mounted, the test is skipped with the reason and not counted as
  // a failure.
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  RecognizedVoiceStore voices(disk.filePath(QStringLiteral("Wendril/recognized-voices")));
  TranscriptionLabSpeakerProfileStore profiles(
      disk.filePath(QStringLiteral("Wendril/transcription-lab-speaker-profiles")));
  const QUuid entry = QUuid::createUuid();
  // Both stores need a good file before the disk is filled; otherwise there would be nothing for a
  // failed write to damage.
  ASSERT_TRUE(voices.upsert(voice(QStringLiteral("kept"), 1)).ok());
  ASSERT_TRUE(profiles.upsert(speaker(entry, QStringLiteral("Speaker 1"))).ok());
  const QByteArray voicesBefore = contents(voices.fileURL());
  const QByteArray profilesBefore = contents(profiles.fileURL(entry));
  ASSERT_TRUE(disk.fill());

  RecognizedVoiceProfile big = voice(QStringLiteral("big"), 2);
  // 65536 one-byte characters make this record at least 64 KiB, against a few hundred bytes for
  // the small one. Both sizes must fail in the same way, yet this one still fits on the 256 KiB
  // disk once space is freed.
  big.evidenceTranscript = QString(64 * 1024, u'w');
  for (const RecognizedVoiceProfile& v : {voice(QStringLiteral("small"), 2), big}) {
    const Result<void> written = voices.upsert(v);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, voicePrintFiles::writeFailed);
  }
  const Result<void> profile = profiles.upsert(speaker(entry, QStringLiteral("Speaker 2")));
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().code, voicePrintFiles::writeFailed);
  // Equal bytes show that the failed writes neither emptied nor shortened the earlier files.
  EXPECT_EQ(contents(voices.fileURL()), voicesBefore);
  EXPECT_EQ(contents(profiles.fileURL(entry)), profilesBefore);
  EXPECT_EQ(voices.loadAll().value().size(), 1);

  disk.unfill();
  EXPECT_TRUE(voices.upsert(big).ok());
  // The same store object works again once there is space. The two voices are "kept" and "big";
  // "small" was refused and must not turn up later.
  EXPECT_EQ(voices.loadAll().value().size(), 2);
}

}  // namespace
}  // namespace wendril
