/*
 * Checks which recording session or speaker-filtering coordinator the factory builds from the
 * model manager's current row and loaded recognizers. The fixture joins a real manager and factory
 * to engine doubles, and tests place fake models straight into the manager instead of loading
 * them. The doubles write to a shared call log, which shows when diarizer models are loaded or
 * reused. The last tests carry audio through a finished coordinator and through the plain
 * full-buffer transcription function.
 */
#include <gtest/gtest.h>

#include "speech/ChunkedRecordingTranscriptionSession.h"
#include "speech/QwenRecordingTranscriptionSession.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/SlidingWindowRecordingTranscriptionSession.h"
#include "support/Await.h"
#include "support/FakeModelHubClient.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeStreamingSpeechEngine.h"
#include "support/FakeWhisperEngine.h"

using namespace wendril;
using namespace wendril::test;

namespace {

const QString whisperRow = QStringLiteral("openai_whisper-small.en");
const QString parakeetRow = QStringLiteral("toolkit_parakeet-v3");
const QString qwenRow = QStringLiteral("toolkit_qwen3-asr-0.6b-int8");

// Members are initialised in the order they are declared, whatever the initialiser list says. The
// log must stay ahead of the doubles that receive it, and the doubles ahead of the manager and
// factory built from them.
struct FactoryFixture {
  explicit FactoryFixture(const QString& modelName, bool qwen3AsrSupported = true)
      : toolkit(qwen3AsrSupported, log), manager(whisper, toolkit, hub, modelName), factory(manager, streaming) {
    manager.debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::model);
      lines.append(line);
    };
  }
  // The flag is set through a static function and so outlives the fixture. Putting it back to true
  // keeps a case built with false from changing later tests.
  ~FactoryFixture() { SpeechModelDescriptor::setQwen3AsrSupported(true); }

  // Fills both the models and the recognizer slot, as a loaded model would, and keeps the
  // recognizer so that a test can script its replies.
  void loadParakeet() {
    manager.toolkitAsrModels = std::make_shared<FakeParakeetModels>(log);
    parakeet = std::make_shared<FakeParakeetRecognizer>(log);
    manager.toolkitAsrManager = parakeet;
  }
  void loadQwen() { manager.qwen3AsrManagerStorage = std::make_shared<FakeQwen3AsrRecognizer>(log); }

  std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>();
  FakeWhisperEngine whisper{log};
  FakeSpeechToolkitEngine toolkit;
  FakeModelHubClient hub;
  FakeStreamingSpeechEngine streaming{log};
  ModelManager manager;
  RecordingSessionFactory factory;
  std::shared_ptr<FakeParakeetRecognizer> parakeet;
  QStringList lines;
};

enum class Loaded { nothing, parakeet, qwen };
enum class Made { none, slidingWindow, qwen };

}  // namespace

// A session needs a row that supports streaming, the matching recognizer in memory and, for the
// Qwen row, engine support. A loaded Parakeet recognizer does not help a Whisper or unknown row,
// and a loaded Qwen recognizer is not used when support is off.
TEST(RecordingSessionFactory, ChoosesTheSessionForTheCurrentRowAndWhatIsLoaded) {
  struct Case {
    QString row;
    Loaded loaded;
    bool qwen3AsrSupported;
    Made made;
  };
  const Case cases[] = {
      {whisperRow, Loaded::parakeet, true, Made::none},
      {QStringLiteral("no-such-model"), Loaded::parakeet, true, Made::none},
      {parakeetRow, Loaded::nothing, true, Made::none},
      {parakeetRow, Loaded::parakeet, true, Made::slidingWindow},
      {qwenRow, Loaded::qwen, true, Made::qwen},
      {qwenRow, Loaded::nothing, true, Made::none},
      {qwenRow, Loaded::qwen, false, Made::none},
  };
  for (const Case& c : cases) {
    // Adds the row name to failure messages, since the same assertions run for all the cases.
    SCOPED_TRACE(c.row.toStdString());
    FactoryFixture fixture(c.row, c.qwen3AsrSupported);
    if (c.loaded == Loaded::parakeet) fixture.loadParakeet();
    if (c.loaded == Loaded::qwen) fixture.loadQwen();
    std::shared_ptr<RecordingTranscriptionSession> session = fixture.factory.makeRecordingTranscriptionSession();
    switch (c.made) {
      case Made::none:
        EXPECT_EQ(session, nullptr);
        break;
      case Made::slidingWindow:
        // The cast gives null both for a missing session and for one of another type. ASSERT
        // leaves the test at that point, before the session is dereferenced below.
        ASSERT_NE(dynamic_cast<SlidingWindowRecordingTranscriptionSession*>(session.get()), nullptr);
        EXPECT_FALSE(session->allowsBatchFallback());
        EXPECT_TRUE(session->supportsConcurrentFinalization());
        // The double remembers the configuration it was last given, which shows that the factory
        // passes the defaults unchanged.
        EXPECT_EQ(fixture.streaming.lastSlidingConfiguration, SlidingWindowConfiguration{});
        break;
      case Made::qwen:
        ASSERT_NE(dynamic_cast<QwenRecordingTranscriptionSession*>(session.get()), nullptr);
        EXPECT_FALSE(session->allowsBatchFallback());
        EXPECT_FALSE(session->supportsConcurrentFinalization());
        EXPECT_EQ(fixture.streaming.lastQwenConfiguration, Qwen3AsrStreamingConfiguration{});
        break;
    }
    // Ends the session while the fixture's engines still exist.
    if (session) session->cancel();
  }
  // Built directly, as a contrast: the two streaming sessions above refuse the batch fallback,
  // while the chunked one allows it.
  EXPECT_TRUE(ChunkedRecordingTranscriptionSession::make(17920, 8960, {})->allowsBatchFallback());
}

// The row is checked before any diarizer is fetched, so a Whisper recording costs no model load.
TEST(RecordingSessionFactory, NoCoordinatorForWhisperRowsAndNothingIsLoaded) {
  FactoryFixture fixture(whisperRow);
  EXPECT_EQ(awaitTask(fixture.factory.makeSpeakerFilteringCoordinator()), nullptr);
  EXPECT_EQ(fixture.log->count(QStringLiteral("sortformer.load")), 0);
}

TEST(RecordingSessionFactory, ADiarizerThatFailsToLoadIsLoggedOnceAndTriedAgainNextTime) {
  FactoryFixture fixture(parakeetRow);
  fixture.loadParakeet();
  // Scripts a single failure, so the second attempt gets the double's normal reply and succeeds.
  fixture.streaming.sortformerLoadReplies.script(
      DomainError(QStringLiteral("Hub"), -1009, QStringLiteral("The Internet connection appears to be offline.")));
  EXPECT_EQ(awaitTask(fixture.factory.makeSpeakerFilteringCoordinator()), nullptr);
  // The line carries the error's message but neither its domain nor its code.
  EXPECT_EQ(fixture.lines, QStringList{QStringLiteral("Speaker filtering diarizer failed to load: The Internet "
                                                      "connection appears to be offline.")});
  EXPECT_NE(awaitTask(fixture.factory.makeSpeakerFilteringCoordinator()), nullptr);
  // Two loads show that the failure was not remembered; the line count below shows that the
  // successful retry logged nothing more.
  EXPECT_EQ(fixture.log->count(QStringLiteral("sortformer.load")), 2);
  EXPECT_EQ(fixture.lines.size(), 1);
}

// Loaded diarizer models are shared between recordings, but each coordinator gets a diarizer of
// its own: two coordinators give one load and two diarizers.
TEST(RecordingSessionFactory, DiarizerModelsAreKeptUntilTheSpeechModelChanges) {
  FactoryFixture fixture(parakeetRow);
  fixture.loadParakeet();
  awaitTask(fixture.factory.makeSpeakerFilteringCoordinator());
  awaitTask(fixture.factory.makeSpeakerFilteringCoordinator());
  EXPECT_EQ(fixture.log->count(QStringLiteral("sortformer.load")), 1);
  EXPECT_EQ(fixture.log->count(QStringLiteral("diarizer.make")), 2);

  // Unloading the speech model drops the kept diarizer models as well, even though the same row is
  // loaded again, so the count rises to 2.
  fixture.manager.unloadModel();
  fixture.loadParakeet();
  awaitTask(fixture.factory.makeSpeakerFilteringCoordinator());
  EXPECT_EQ(fixture.log->count(QStringLiteral("sortformer.load")), 2);
}

TEST(RecordingSessionFactory, CoordinatorTranscribesTheDominantSpeakerWithTheLoadedModel) {
  FactoryFixture fixture(parakeetRow);
  fixture.loadParakeet();
  fixture.parakeet->replies.setAutomatic([] { return Result<QString>(QStringLiteral("  Just me.  ")); });
  std::shared_ptr<RecordingSessionCoordinator> coordinator =
      awaitTask(fixture.factory.makeSpeakerFilteringCoordinator());
  ASSERT_NE(coordinator, nullptr);
  // The diarizer exists only once the coordinator has been made, so its timeline is scripted here,
  // before finish reads it. Speaker 0 covers 32 frames of 0.0625 s, which is 2 s, against 0.5 s
  // for speaker 3, and so becomes the target.
  fixture.streaming.lastDiarizer->timelineReplies.script(
      QList<DiarizerSpeakerSegment>{{0, 0, 32, 0.0625f}, {3, 40, 48, 0.0625f}});
  for (int second = 0; second < 3; ++second) coordinator->appendAudioChunkHandler(std::vector<float>(16000, 0.1f));

  const auto result = awaitFuture(coordinator->finish());
  EXPECT_EQ(result.filteredTranscript, QStringLiteral("Just me."));
  EXPECT_EQ(result.summary.targetSpeakerID, QStringLiteral("Speaker 0"));
  // Spans of speakers who were filtered out stay in the summary.
  EXPECT_EQ(result.summary.spans.last().speakerID, QStringLiteral("Speaker 3"));
  EXPECT_EQ(fixture.streaming.lastDiarizer->processedChunks().size(), 3u);
  // The speaker's audio goes to the loaded recognizer in a single call after the recording ends,
  // not once per chunk.
  EXPECT_EQ(fixture.log->count(QStringLiteral("parakeet.transcribe")), 1);
}

// Blank text and an engine error both end as no value, so a caller cannot tell them apart from
// this result.
TEST(RecordingSessionFactory, FullBufferTranscriptionTrimsAndGivesNothingOnFailure) {
  auto log = std::make_shared<EngineCallLog>();
  auto recognizer = std::make_shared<FakeParakeetRecognizer>(log);
  FullBufferTranscription transcribe = RecordingSessionFactory::transcribeFullBuffer(recognizer);
  recognizer->replies.script(Result<QString>(QStringLiteral(" \nHello.\n ")));
  recognizer->replies.script(Result<QString>(QStringLiteral("   ")));
  recognizer->replies.script(DomainError(QStringLiteral("Engine"), 1, QStringLiteral("down")));
  EXPECT_EQ(awaitFuture(transcribe({1})), QStringLiteral("Hello."));
  EXPECT_EQ(awaitFuture(transcribe({1})), std::nullopt);
  EXPECT_EQ(awaitFuture(transcribe({1})), std::nullopt);
  EXPECT_EQ(awaitFuture(transcribe({})), std::nullopt);
  // Four calls but three transcriptions: the empty buffer is answered without reaching the
  // recognizer.
  EXPECT_EQ(log->count(QStringLiteral("parakeet.transcribe")), 3);
}
