// Speaker identity in Transcription Lab reruns: the coordinator's tagging, voice prints and the
// resolution of an entry's speakers against the stores of recognised voices and lab profiles.

#include <gtest/gtest.h>

#include "CoordinatorRig.h"
#include "capture/AudioRecorder.h"
#include "lab/TranscriptionLabStore.h"
#include "speech/SpeakerTagging.h"
#include "support/Await.h"
#include "support/FakeSpeakerIdentityEngine.h"
#include "support/FakeStreamingSpeechEngine.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::awaitTask;
using test::awaitTaskResult;

const QString parakeet = QStringLiteral("toolkit_parakeet-v3");

// The two stores in memory; reads and writes fail where the test says.
struct MemoryStores {
  QList<RecognizedVoiceProfile> voices;
  QHash<QUuid, QList<TranscriptionLabSpeakerProfile>> profiles;
  bool voicesUnreadable = false;
  bool profilesUnreadable = false;
  // Zero-based number of the voice write to refuse: 1 lets the first through and fails the second,
  // and -1 matches no write.
  int failingVoiceWrite = -1;
  int voiceWrites = 0;
  int profileWrites = 0;

  // The closures keep a pointer to this object, so it has to outlive their use. Assigning a fresh
  // MemoryStores to it resets the data behind closures already handed out.
  SpeakerIdentityStores closures() {
    const DomainError broken(QStringLiteral("Test"), 1, QStringLiteral("unreadable"));
    return {
        [this, broken]() -> Result<QList<RecognizedVoiceProfile>> {
          if (voicesUnreadable) return broken;
          return voices;
        },
        [this, broken](const QUuid& entry) -> Result<QList<TranscriptionLabSpeakerProfile>> {
          if (profilesUnreadable) return broken;
          return profiles.value(entry);
        },
        [this, broken](const RecognizedVoiceProfile& voice) -> Result<void> {
          // Refused writes are counted too, and leave the stored voices as they were.
          if (voiceWrites++ == failingVoiceWrite) return broken;
          // An updated voice is removed and appended, so it moves to the end of the list; find
          // voices by id, not by position.
          voices.removeIf([&](const auto& stored) { return stored.id == voice.id; });
          voices.append(voice);
          return {};
        },
        [this](const TranscriptionLabSpeakerProfile& profile) -> Result<void> {
          ++profileWrites;
          auto& list = profiles[profile.entryID];
          // Within one entry a speaker has a single profile; the same speakerID under another
          // entry is kept apart by the outer key.
          list.removeIf([&](const auto& stored) { return stored.speakerID == profile.speakerID; });
          list.append(profile);
          return {};
        },
    };
  }
};

class LabSpeakerIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppServices services = rig.services();
    services.streamingSpeechEngine = &streaming;
    services.speakerIdentityEngine = &identity;
    rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, services);
    state = rig.state.get();
    state->dictationClock = &clock;
    state->speakerIdentityStores = stores.closures();
    // Each load builds a new fake whose prints depend on the audio it is given; lastDiarizer keeps
    // the newest, so that a test can count the prints made.
    identity.diarizerReplies.setAutomatic([this] {
      auto diarizer = std::make_shared<test::FakeOfflineDiarizer>(identity.log);
      // Speaker 0's audio is 0.25, speaker 1's 0.75: their prints point apart.
      diarizer->embeddingReplies.setAutomatic([own = diarizer.get()]() -> Result<std::vector<float>> {
        // The audio to print is the last one recorded. A raw pointer is captured because a shared
        // one, held by the diarizer's own reply, would keep the diarizer alive forever.
        const std::vector<float> audio = own->embeddedAudio().back();
        return audio.front() < 0.5f ? std::vector<float>{1, 0, 0} : std::vector<float>{0, 0, 1};
      });
      identity.lastDiarizer = diarizer;
      return Result<std::shared_ptr<OfflineDiarizer>>(diarizer);
    });
  }
  // The state goes first: it points to the fakes, which are declared after rig and so destroyed
  // before it.
  void TearDown() override { rig.state.reset(); }

  // 2 s of speaker 0, then 2 s of speaker 1.
  static std::vector<float> twoVoices() {
    // At 16000 samples a second, indices 0 to 31999 hold 0.25 and 32000 to 63999 hold 0.75, the
    // same cut at 2 s as in twoSpeakers().
    std::vector<float> samples(4 * 16000, 0.25f);
    std::fill(samples.begin() + 2 * 16000, samples.end(), 0.75f);
    return samples;
  }
  static DiarizationSummary twoSpeakers() {
    DiarizationSummary summary;
    summary.spans = {{"Speaker 0", 0, 2, true}, {"Speaker 1", 2, 4, false}};
    return summary;
  }
  QList<TranscriptionLabSpeakerProfile> resolve(const QUuid& entry) {
    const SpeakerTaggedTranscript transcript{{{"Speaker 0", 0, 2, "first words"}, {"Speaker 1", 2, 4, "reply"}}};
    return awaitTaskResult(state->resolveLabSpeakerProfiles(entry, twoVoices(), twoSpeakers(), transcript));
  }

  test::CoordinatorRig rig;
  test::FakeStreamingSpeechEngine streaming;
  test::FakeSpeakerIdentityEngine identity;
  test::ManualClock clock;
  MemoryStores stores;
  AppState* state = nullptr;
};

// Covers both outcomes for a speaker: speaker 0 matches a stored voice and refines it, speaker 1
// matches none and becomes a new voice.
TEST_F(LabSpeakerIdentityTest, ResolvedSpeakersAreWrittenToBothStores) {
  RecognizedVoiceProfile me;
  me.id = QUuid::createUuid();
  me.displayName = QStringLiteral("Me");
  me.isMe = true;
  // Almost parallel to speaker 0's print {1, 0, 0} and at right angles to speaker 1's {0, 0, 1},
  // so that just speaker 0 matches.
  me.embedding = {0.99f, 0.1f, 0};
  me.updateCount = 4;
  stores.voices = {me};
  const QUuid entry = QUuid::createUuid();

  const QList<TranscriptionLabSpeakerProfile> profiles = resolve(entry);
  ASSERT_EQ(profiles.size(), 2);
  EXPECT_EQ(profiles[0].displayName, "Me");
  EXPECT_TRUE(profiles[0].isMe);
  EXPECT_EQ(profiles[0].recognizedVoiceID, me.id);
  EXPECT_EQ(profiles[0].evidenceTranscript, "first words");
  // New voices are numbered from 1 even though the store already holds "Me".
  EXPECT_EQ(profiles[1].displayName, "Recognized Voice 1");

  // The offline diarizer is made once and prints each speaker's own audio.
  EXPECT_EQ(identity.log->count("offlineDiarizer.load"), 1);
  ASSERT_EQ(identity.lastDiarizer->embeddedAudio().size(), 2u);
  // Speaker 1's print is made from its own span, 2 to 4 s, and not from the whole 4 s.
  EXPECT_EQ(identity.lastDiarizer->embeddedAudio()[1].size(), 2u * 16000u);

  ASSERT_EQ(stores.voices.size(), 2);
  EXPECT_EQ(stores.profiles.value(entry), profiles);
  const auto refined = std::find_if(stores.voices.begin(), stores.voices.end(), [&](auto& v) { return v.id == me.id; });
  EXPECT_EQ(refined->updateCount, 5);
  EXPECT_EQ(refined->updatedAt, clock.now());
}

TEST_F(LabSpeakerIdentityTest, AnUnreadableStoreOrAFailedWriteGivesNoProfiles) {
  struct Case {
    const char* name;
    bool voicesUnreadable;
    bool profilesUnreadable;
    int failingVoiceWrite;
    int printsMade;
    int profileWrites;
  };
  // An unreadable store stops the work before a print is made. In the third case both prints exist
  // and the first voice write goes through, yet no profile is written: the voices are stored
  // before the profiles that refer to them.
  const Case cases[] = {
      {"voices unreadable", true, false, -1, 0, 0},
      {"profiles unreadable", false, true, -1, 0, 0},
      {"second voice write fails", false, false, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stores = MemoryStores();
    stores.voicesUnreadable = c.voicesUnreadable;
    stores.profilesUnreadable = c.profilesUnreadable;
    stores.failingVoiceWrite = c.failingVoiceWrite;
    state->speakerIdentityStores = stores.closures();
    // Drops the diarizer kept from the case before; if it were reused, lastDiarizer would stay
    // null and the prints would go uncounted.
    state->speakerTagging->diarizerManager.reset();
    identity.lastDiarizer.reset();

    EXPECT_TRUE(resolve(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(identity.lastDiarizer ? int(identity.lastDiarizer->embeddedAudio().size()) : 0, c.printsMade);
    EXPECT_EQ(stores.profileWrites, c.profileWrites);
  }
}

TEST_F(LabSpeakerIdentityTest, WithoutStoresOrPrintsNothingIsLinked) {
  state->speakerIdentityStores = {};
  // With no closures set, the work ends before a diarizer is loaded.
  EXPECT_TRUE(resolve(QUuid::createUuid()).isEmpty());
  EXPECT_EQ(identity.log->count("offlineDiarizer.load"), 0);

  // A diarizer that cannot be made leaves the speakers unlinked, and is tried again next time.
  state->speakerIdentityStores = stores.closures();
  // Two failures are scripted because this one resolve loads twice: a failed load is not kept,
  // while the successful one in the first test served both speakers.
  identity.diarizerReplies.script(DomainError(QStringLiteral("Test"), 2, QStringLiteral("no model")));
  identity.diarizerReplies.script(DomainError(QStringLiteral("Test"), 2, QStringLiteral("no model")));
  const QList<TranscriptionLabSpeakerProfile> profiles = resolve(QUuid::createUuid());
  // The profiles still come back, without a voice link; a store failure would have given an empty
  // list.
  ASSERT_EQ(profiles.size(), 2);
  EXPECT_FALSE(profiles[0].recognizedVoiceID);
  EXPECT_FALSE(profiles[1].recognizedVoiceID);
  EXPECT_EQ(identity.log->count("offlineDiarizer.load"), 2);
  EXPECT_TRUE(stores.voices.isEmpty());
}

TEST_F(LabSpeakerIdentityTest, ARerunWithSpeakerTaggingTagsAndLinksTheSpeakers) {
  TranscriptionLabStore lab(rig.dataDir.filePath("transcription-lab"));
  state->transcriptionLabStore = &lab;
  TranscriptionLabEntry entry;
  entry.id = QUuid::createUuid();
  entry.createdAt = clock.now();
  entry.audioFileName = entry.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
  entry.audioDuration = 4;
  entry.speechModelID = parakeet;
  ASSERT_EQ(lab.save(entry, AudioRecorder::encodeWAV(twoVoices()), std::nullopt, std::nullopt), std::nullopt);
  lab.flush();

  state->setSpeechModel(parakeet);
  auto engineLog = std::make_shared<test::EngineCallLog>();
  auto recognizer = std::make_shared<test::FakeParakeetRecognizer>(engineLog);
  recognizer->replies.setAutomatic([] { return Result<QString>(QStringLiteral("some words")); });
  // The rig's loads bring up no engine: the toolkit's recogniser is put in place once ready.
  QObject guard;
  // guard is the connection's context object. It is declared after the locals captured by
  // reference, so the connection ends before they are destroyed.
  QObject::connect(state->modelManager.get(), &ModelManager::stateChanged, &guard, [&] {
    if (state->modelManager->state() == ModelManagerState::ready) {
      state->modelManager->toolkitAsrModels = std::make_shared<test::FakeParakeetModels>(engineLog);
      state->modelManager->toolkitAsrManager = recognizer;
    }
  });
  // Speaker 0 from 0 to 2 s, speaker 1 from 2 to 4 s, in 0.25 s frames.
  streaming.configureDiarizer = [](test::FakeStreamingDiarizer& diarizer) {
    diarizer.timelineReplies.setAutomatic([] {
      // Frames 0 to 8 and 8 to 16 at 0.25 s each give 0 to 2 s and 2 to 4 s, which fits the audio
      // from twoVoices().
      return Result<QList<DiarizerSpeakerSegment>>(QList<DiarizerSpeakerSegment>{{0, 0, 8, 0.25f}, {1, 8, 16, 0.25f}});
    });
  };

  const auto rerun = awaitTaskResult(state->rerunLabTranscription(entry, parakeet, true));
  ASSERT_TRUE(rerun.ok()) << rerun.error().message.toStdString();
  ASSERT_TRUE(rerun.value().diarizationSummary);
  EXPECT_EQ(rerun.value().diarizationSummary->spans.size(), 2);
  ASSERT_TRUE(rerun.value().speakerTaggedTranscript);
  ASSERT_EQ(rerun.value().speakerProfiles.size(), 2);
  // The voice store starts empty, so both speakers become new voices.
  EXPECT_EQ(rerun.value().speakerProfiles[0].displayName, "Recognized Voice 1");
  EXPECT_EQ(rerun.value().speakerProfiles[1].displayName, "Recognized Voice 2");
  EXPECT_EQ(stores.voices.size(), 2);
  EXPECT_FALSE(state->pipelineOwner.has_value());
}

// A streaming engine alone is not enough: with speakerIdentityEngine unset, the tagging and
// embedding hooks stay empty.
TEST(LabSpeakerIdentityWiringTest, WithoutASpeakerIdentityEngineRerunsTagNoSpeakers) {
  test::CoordinatorRig rig;
  test::FakeStreamingSpeechEngine streaming;
  AppServices services = rig.services();
  services.streamingSpeechEngine = &streaming;
  rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, services);
  EXPECT_FALSE(rig.state->labSpeakerTagging);
  EXPECT_FALSE(rig.state->labSpeakerEmbedding);
  EXPECT_EQ(rig.state->speakerTagging, nullptr);
  // Done by hand because streaming is declared after rig and would be destroyed while the state
  // still points to it.
  rig.state.reset();
}

}  // namespace
}  // namespace wendril
