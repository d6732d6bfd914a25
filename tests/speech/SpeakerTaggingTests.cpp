/*
 * Exercises speaker tagging over fake engines, from the early exits through diarization to the
 * rescue of lone-speaker spans. Tests run the whole pass, or call the rescue, span replacement and
 * diarizer loading directly. Each scripts replies on the fakes first, then awaits the task, then
 * reads the results, the shared call log and the collected debug lines. Call counts matter as much
 * as results here, since several tests prove that an engine was not asked at all.
 */
#include <gtest/gtest.h>

#include "speech/RecordingSessionFactory.h"
#include "speech/SpeakerTagging.h"
#include "support/Await.h"
#include "support/FakeModelHubClient.h"
#include "support/FakeSpeakerIdentityEngine.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeStreamingSpeechEngine.h"
#include "support/FakeWhisperEngine.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using Span = DiarizationSummary::Span;

const QString parakeetRow = QStringLiteral("toolkit_parakeet-v3");
const QString rescueLine = QStringLiteral("Speaker tagging rescued single-speaker spans with VAD speech segments.");
// Seconds per diarizer frame. A quarter has an exact binary form, so the span times can be
// compared with plain equality: frame 10 starts at exactly 2.5 s.
constexpr float kFrame = 0.25f;

DomainError failure(const QString& message) { return DomainError(QStringLiteral("Test"), 1, message); }

DiarizerSpeakerSegment segment(int speaker, qint64 startFrame, qint64 endFrame) {
  return {speaker, startFrame, endFrame, kFrame};
}

// Wires one tagging object to fakes that all write to the same call log. Several lambdas capture
// this, so a fixture has to stay where it was built and must not be copied or moved.
struct TaggingFixture {
  explicit TaggingFixture(const QString& modelName = parakeetRow)
      : manager(whisper, toolkit, hub, modelName),
        factory(manager, streaming),
        tagging(manager, factory, streaming, identity) {
    // Every line the manager logs must carry the model category; the text is kept so that tests
    // can compare it exactly, including that nothing was logged.
    manager.debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::model);
      lines.append(line);
    };
    manager.toolkitAsrModels = std::make_shared<FakeParakeetModels>(log);
    parakeet = std::make_shared<FakeParakeetRecognizer>(log);
    // Numbers the replies, "words 1", "words 2" and so on, so that each transcription gets a text
    // of its own.
    parakeet->replies.setAutomatic([this] { return Result<QString>(QStringLiteral("words %1").arg(++texts)); });
    manager.toolkitAsrManager = parakeet;
  }

  // Must be called before run, because the timeline is installed through the hook that configures
  // the diarizer. The list is captured by value and so outlives the caller's temporary.
  void diarizeAs(QList<DiarizerSpeakerSegment> timeline) {
    streaming.configureDiarizer = [timeline](FakeStreamingDiarizer& diarizer) {
      diarizer.timelineReplies.setAutomatic([timeline] { return Result<QList<DiarizerSpeakerSegment>>(timeline); });
    };
  }
  std::optional<SpeakerTaggedTranscriptionResult> run(std::vector<float> samples) {
    return awaitTask(tagging.runSpeakerTagging(std::move(samples)));
  }
  // Calls the rescue step alone, without a diarizer pass. The default audio is one second of a
  // constant level, as the scripted detector replies decide the outcome and not the samples.
  QList<Span> rescue(QList<Span> spans, std::vector<float> samples = std::vector<float>(16000, 0.1f)) {
    return awaitTask(tagging.rescueSingleSpeakerSpans(std::move(spans), std::move(samples)));
  }

  // Declared ahead of the engines because their initialisers read it; members are built in
  // declaration order, so moving it below them would hand them an unbuilt pointer. The engines
  // likewise precede the manager, factory and tagging object that take them.
  std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>();
  FakeWhisperEngine whisper{log};
  FakeSpeechToolkitEngine toolkit{true, log};
  FakeModelHubClient hub;
  FakeStreamingSpeechEngine streaming{log};
  FakeSpeakerIdentityEngine identity{log};
  ModelManager manager;
  RecordingSessionFactory factory;
  SpeakerTagging tagging;
  std::shared_ptr<FakeParakeetRecognizer> parakeet;
  int texts = 0;
  QStringList lines;
};

// Reduces spans to start and end pairs, so a test can check times and order without spelling out
// speaker IDs and flags.
QList<std::pair<double, double>> timesOf(const QList<Span>& spans) {
  QList<std::pair<double, double>> times;
  for (const Span& span : spans) times.append({span.startTime, span.endTime});
  return times;
}

}  // namespace

// Three separate reasons to stop early: a Whisper row, a name with no row, and a Parakeet row with
// no audio. The load count shows that the check comes before any diarizer is loaded, and the exit
// leaves no log line.
TEST(SpeakerTagging, GivesNothingAtOnceWithoutASpeechToolkitModelOrAudio) {
  struct Case {
    QString model;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {QStringLiteral("openai_whisper-small.en"), std::vector<float>(16000, 0.1f)},
      {QStringLiteral("no-such-model"), std::vector<float>(16000, 0.1f)},
      {parakeetRow, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.toStdString());
    TaggingFixture fixture(c.model);
    EXPECT_FALSE(fixture.run(c.samples));
    EXPECT_EQ(fixture.log->count("sortformer.load"), 0);
    EXPECT_TRUE(fixture.lines.isEmpty());
  }
}

TEST(SpeakerTagging, ADiarizerThatFailsToLoadIsLoggedAndGivesNothing) {
  TaggingFixture fixture;
  fixture.streaming.sortformerLoadReplies.script(failure(QStringLiteral("no models here")));
  EXPECT_FALSE(fixture.run(std::vector<float>(16000, 0.1f)));
  EXPECT_EQ(fixture.lines, QStringList{"Speaker tagging diarizer failed to load: no models here"});
  EXPECT_EQ(fixture.log->count("diarizer.make"), 0);
}

// Samples form a rising ramp, so a chunk's edge values show where it was cut. 40000 samples give
// chunks of 16000, 16000 and 8000. The second is refused, yet the third still arrives, a result is
// returned and cleanup runs once.
TEST(SpeakerTagging, FeedsOneSecondChunksInOrderAndGoesOnPastAFailingOne) {
  TaggingFixture fixture;
  fixture.streaming.configureDiarizer = [](FakeStreamingDiarizer& diarizer) {
    diarizer.processReplies.script(Result<void>());
    diarizer.processReplies.script(failure(QStringLiteral("chunk refused")));
  };
  std::vector<float> samples(40000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / 40000.0f;
  ASSERT_TRUE(fixture.run(samples));

  const auto chunks = fixture.streaming.lastDiarizer->processedChunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 16000u);
  EXPECT_EQ(chunks[1].size(), 16000u);
  EXPECT_EQ(chunks[2].size(), 8000u);
  EXPECT_EQ(chunks[1].front(), samples[16000]);
  EXPECT_EQ(chunks[2].back(), samples.back());
  EXPECT_EQ(fixture.lines.count("Speaker tagging diarization chunk failed: chunk refused"), 1);
  EXPECT_EQ(fixture.log->count("diarizer.cleanup"), 1);
}

TEST(SpeakerTagging, TwoSpeakersKeepTheirSpansAndAreTranscribedEachOnTheirOwn) {
  // The later speaker is listed first, so the expected order proves that spans are sorted by time.
  // Speaker 0 has 2 s of speech against 0.5 s and is the expected target.
  TaggingFixture fixture;
  // Speaker 0 from 0 to 2 s, speaker 1 from 2.5 to 3 s.
  fixture.diarizeAs({segment(1, 10, 12), segment(0, 0, 8)});
  const auto result = fixture.run(std::vector<float>(4 * 16000, 0.1f));
  ASSERT_TRUE(result);

  // With two speakers found there is nothing to rescue, so the voice detector must stay idle.
  EXPECT_EQ(fixture.log->count("vad.detect"), 0);
  const QList<Span>& spans = result->diarizationSummary.spans;
  ASSERT_EQ(spans.size(), 2);
  EXPECT_EQ(spans[0].speakerID, "Speaker 0");
  EXPECT_EQ(timesOf(spans), (QList<std::pair<double, double>>{{0.0, 2.0}, {2.5, 3.0}}));
  EXPECT_EQ(result->diarizationSummary.targetSpeakerID, QStringLiteral("Speaker 0"));
  EXPECT_FALSE(result->diarizationSummary.usedFallback);
  EXPECT_TRUE(result->filteredTranscript);

  ASSERT_TRUE(result->speakerTaggedTranscript);
  const auto& segments = result->speakerTaggedTranscript->segments;
  ASSERT_EQ(segments.size(), 2);
  EXPECT_EQ(segments[0].speakerID, "Speaker 0");
  EXPECT_EQ(segments[1].speakerID, "Speaker 1");
  EXPECT_EQ(segments[1].startTime, 2.5);
  EXPECT_FALSE(segments[1].text.isEmpty());
  EXPECT_FALSE(fixture.lines.contains(rescueLine));
}

TEST(SpeakerTagging, ALoneSpeakersSpansAreReplacedByTheDetectorsSpeech) {
  TaggingFixture fixture;
  // One span over frames 0 to 16, the full 4 s, which hides the pauses that the detector's
  // segments reveal.
  fixture.diarizeAs({segment(0, 0, 16)});
  // Given out of time order on purpose; the resulting spans must start at 0.25, 1.5 and 2.5.
  fixture.identity.detectReplies.script(QList<VoiceActivitySegment>{{2.5, 3.5}, {0.25, 1.0}, {1.5, 2.0}});
  const std::vector<float> samples(4 * 16000, 0.1f);
  const auto result = fixture.run(samples);
  ASSERT_TRUE(result);

  ASSERT_EQ(fixture.identity.detectedAudio().size(), 1u);
  EXPECT_EQ(fixture.identity.detectedAudio()[0], samples);
  const QList<Span>& spans = result->diarizationSummary.spans;
  EXPECT_EQ(timesOf(spans), (QList<std::pair<double, double>>{{0.25, 1.0}, {1.5, 2.0}, {2.5, 3.5}}));
  for (const Span& span : spans) EXPECT_EQ(span.speakerID, "Speaker 0");
  // The rescue refines the times but adds no second speaker, so the summary still reports the
  // single-speaker fallback.
  EXPECT_EQ(result->diarizationSummary.fallbackReason, DiarizationSummary::FallbackReason::singleDetectedSpeaker);
  EXPECT_EQ(fixture.lines.count(rescueLine), 1);
  ASSERT_TRUE(result->speakerTaggedTranscript);
}

// An empty timeline differs from the early exits above: a result does come back, with a fallback
// reason but no tagged transcript.
TEST(SpeakerTagging, NoSpansGoToTheFinalisationEmptyWithoutADetectorPass) {
  TaggingFixture fixture;
  fixture.diarizeAs({});
  const auto result = fixture.run(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(result);
  EXPECT_EQ(fixture.log->count("vad.detect"), 0);
  EXPECT_TRUE(result->diarizationSummary.spans.isEmpty());
  EXPECT_EQ(result->diarizationSummary.fallbackReason, DiarizationSummary::FallbackReason::noUsableSpeakerSpans);
  EXPECT_FALSE(result->speakerTaggedTranscript);
}

TEST(SpeakerTagging, TheRescueKeepsTheDiarizersSpansWhenTheDetectorHasNothingBetter) {
  const QList<Span> lone{{"Speaker 0", 0.5, 1.5, false}, {"Speaker 0", 2.0, 3.0, false}};
  struct Case {
    const char* name;
    QList<Span> spans;
    std::optional<Result<QList<VoiceActivitySegment>>> detected;  // absent: the detector must not run
    QStringList lines;
  };
  // Absent and empty detector replies are different cases: the first demands no call, the second a
  // call that finds no speech. Segments equal to the spans count as no improvement even when
  // listed in another order, and one that ends before it starts, such as 2.0 to 1.5, is dropped
  // like one of zero length.
  const Case cases[] = {
      {"two speakers", {{"Speaker 0", 0, 1, false}, {"Speaker 1", 1, 2, false}}, std::nullopt, {}},
      {"no spans", {}, std::nullopt, {}},
      {"segments equal to the spans", lone, QList<VoiceActivitySegment>{{2.0, 3.0}, {0.5, 1.5}}, {}},
      {"only zero-length segments", lone, QList<VoiceActivitySegment>{{1.0, 1.0}, {2.0, 1.5}}, {}},
      {"no speech", lone, QList<VoiceActivitySegment>{}, {}},
      {"a failing detector",
       lone,
       failure(QStringLiteral("model missing")),
       {"Single-speaker VAD rescue failed: model missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaggingFixture fixture;
    if (c.detected) fixture.identity.detectReplies.script(*c.detected);
    EXPECT_EQ(fixture.rescue(c.spans), c.spans);
    EXPECT_EQ(fixture.log->count("vad.detect"), c.detected ? 1 : 0);
    EXPECT_EQ(fixture.lines, c.lines);
  }
}

TEST(SpeakerTagging, ReplacingSpansKeepsOnlySegmentsWithALengthInTimeOrder) {
  const QList<Span> lone{{"Speaker 3", 0, 4, true}};
  const QList<Span> replaced =
      SpeakerTagging::replaceSpansWithSpeechSegments(lone, {{2.0, 3.0}, {1.0, 1.0}, {0.5, 2.5}, {0.5, 1.5}});
  EXPECT_EQ(
      replaced,
      (QList<Span>{{"Speaker 3", 0.5, 1.5, false}, {"Speaker 3", 0.5, 2.5, false}, {"Speaker 3", 2.0, 3.0, false}}));
  // IDs are compared exactly, so a difference in case alone makes two speakers.
  EXPECT_EQ(SpeakerTagging::singleSpeakerID({{"Speaker 1", 0, 1, false}, {"speaker 1", 1, 2, false}}), std::nullopt);
  EXPECT_EQ(SpeakerTagging::singleSpeakerID({}), std::nullopt);
}

TEST(SpeakerTagging, DetectingSpeechInNoAudioAsksNoDetector) {
  TaggingFixture fixture;
  EXPECT_FALSE(awaitTask(fixture.tagging.detectSpeechSegments({})));
  EXPECT_EQ(fixture.log->count("vad.detect"), 0);
}

// A failure must leave the stored manager null, or the next call could not try again. Of three
// calls, the first fails, the second loads and the third returns the same object, which makes two
// engine loads in all.
TEST(SpeakerTagging, TheOfflineDiarizerIsKeptOnceLoadedAndLoadedAgainAfterAFailure) {
  TaggingFixture fixture;
  fixture.identity.diarizerReplies.script(failure(QStringLiteral("download failed")));
  const auto failed = awaitTaskResult(fixture.tagging.loadDiarizerManager());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "download failed");
  EXPECT_EQ(fixture.tagging.diarizerManager, nullptr);

  const auto loaded = awaitTaskResult(fixture.tagging.loadDiarizerManager());
  ASSERT_TRUE(loaded.ok());
  const auto again = awaitTaskResult(fixture.tagging.loadDiarizerManager());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), loaded.value());
  EXPECT_EQ(fixture.log->count("offlineDiarizer.load"), 2);
}
