// The coordinator's voice-print stores and the sync of an edited lab speaker into its voice.

#include <gtest/gtest.h>

#include <QFile>

#include "CoordinatorRig.h"
#include "core/AppPaths.h"
#include "core/Json.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

// Every test starts from the same pair: a voice already saved in the store and a lab speaker
// linked to it by id. Tests alter the speaker and look at what syncRecognizedVoice returns and
// what the store then holds.
class AppStateVoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = &rig.make();
    // The test clock makes the new updatedAt an exact, comparable value.
    state->dictationClock = &clock;
    stored.id = QUuid::createUuid();
    stored.displayName = QStringLiteral("Recognized Voice 1");
    stored.embedding = {0.6f, 0.8f};
    stored.updateCount = 3;
    stored.createdAt = json::decodeDate(100);
    stored.updatedAt = json::decodeDate(200);
    stored.evidenceTranscript = QStringLiteral("old words");
    ASSERT_TRUE(state->recognizedVoiceStore->upsert(stored).ok());
    profile = {QUuid::createUuid(), QStringLiteral("Speaker 1"), QStringLiteral("  Ada \n"), true,
               stored.id,           QStringLiteral("new words")};
  }
  // The coordinator holds a pointer to clock, which is declared after rig and so destroyed before
  // it. Resetting the state here ends the coordinator while the clock still exists.
  void TearDown() override { rig.state.reset(); }

  test::CoordinatorRig rig;
  test::ManualClock clock;
  AppState* state = nullptr;
  RecognizedVoiceProfile stored;
  TranscriptionLabSpeakerProfile profile;
};

TEST_F(AppStateVoicesTest, StoresLiveInTheDataFolder) {
  EXPECT_EQ(state->recognizedVoiceStore->directoryURL, AppPaths::path(QStringLiteral("recognized-voices")));
  EXPECT_EQ(state->transcriptionLabSpeakerProfileStore->directoryURL,
            AppPaths::path(QStringLiteral("transcription-lab-speaker-profiles")));
}

// Comparing whole profiles also proves that the fields left alone in expected, such as id,
// embedding, updateCount and createdAt, survive the sync. The speaker's "  Ada \n" arrives trimmed
// as "Ada".
TEST_F(AppStateVoicesTest, SyncCopiesNameMarkAndEvidenceAndKeepsThePrint) {
  const auto synced = state->syncRecognizedVoice(profile);
  ASSERT_TRUE(synced.ok());
  RecognizedVoiceProfile expected = stored;
  expected.displayName = QStringLiteral("Ada");
  expected.isMe = true;
  expected.evidenceTranscript = QStringLiteral("new words");
  expected.updatedAt = clock.current;
  EXPECT_EQ(synced.value(), expected);
  // The store is read again, so the change must have been saved and must have replaced the old
  // entry, not added a second one.
  EXPECT_EQ(state->recognizedVoiceStore->loadAll().value(), QList<RecognizedVoiceProfile>{expected});
}

// A field that is only whitespace counts as no edit, while the isMe mark is still copied.
TEST_F(AppStateVoicesTest, BlankNameAndEvidenceKeepTheVoicesOwn) {
  profile.displayName = QStringLiteral("  ");
  profile.evidenceTranscript = QStringLiteral("\n");
  const auto synced = state->syncRecognizedVoice(profile);
  ASSERT_TRUE(synced.ok() && synced.value());
  EXPECT_EQ(synced.value()->displayName, stored.displayName);
  EXPECT_EQ(synced.value()->evidenceTranscript, stored.evidenceTranscript);
  EXPECT_TRUE(synced.value()->isMe);
}

TEST_F(AppStateVoicesTest, UnlinkedOrMissingVoiceWritesNothingAndADamagedFileIsAnError) {
  const QByteArray before = [&] {
    QFile file(state->recognizedVoiceStore->fileURL());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  TranscriptionLabSpeakerProfile unlinked = profile;
  unlinked.recognizedVoiceID.reset();
  TranscriptionLabSpeakerProfile gone = profile;
  gone.recognizedVoiceID = QUuid::createUuid();
  for (const auto& p : {unlinked, gone}) {
    const auto synced = state->syncRecognizedVoice(p);
    ASSERT_TRUE(synced.ok());
    // Nothing to sync is a success holding no voice, which callers can tell apart from a failed
    // read.
    EXPECT_EQ(synced.value(), std::nullopt);
  }
  QFile file(state->recognizedVoiceStore->fileURL());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  file.close();

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // This is valid JSON but no list of voices, so the load fails and the error must name the file.
  file.write("{}");
  file.close();
  const auto synced = state->syncRecognizedVoice(profile);
  ASSERT_FALSE(synced.ok());
  EXPECT_TRUE(synced.error().message.contains(QStringLiteral("recognized-voices.json")));
}

}  // namespace
}  // namespace wendril
