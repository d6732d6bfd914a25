/*
 * Follows recorded audio from the append handler through an ordered background queue to a diarizer
 * double, and on to the transcript of the chosen speaker. Finishing drains the queue, collects the
 * speaker spans, transcribes the filtered samples and then cleans up the diarizer. The later tests
 * exercise the queue by itself, both when it is drained and when it is destroyed with work still
 * waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "speech/RecordingSessionCoordinator.h"
#include "speech/StreamingDiarization.h"
#include "support/Await.h"
#include "support/FakeBatchTranscription.h"
#include "support/FakeStreamingDiarizer.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// A coordinator wired as the factory wires it, over a diarizer double.
struct SpeakerFilteredRecording {
  FakeBatchTranscription transcriber;
  std::shared_ptr<FakeStreamingDiarizer> diarizer = std::make_shared<FakeStreamingDiarizer>();
  std::shared_ptr<SpeakerFilteringSession> session = SpeakerFilteringSession::make(transcriber.closure());
  std::shared_ptr<OrderedChunkProcessor> processor = std::make_shared<OrderedChunkProcessor>();
  std::shared_ptr<RecordingSessionCoordinator> coordinator = std::make_shared<RecordingSessionCoordinator>();
  QStringList lines;

  // The handlers capture local copies of the shared pointers, because naming the members inside
  // [=] would capture this instead. The logger does capture this to reach lines, so the recording
  // has to outlive any queued chunk that may log.
  SpeakerFilteredRecording() {
    DebugLogger logger = [this](DebugLogCategory, const QString& line) { lines.append(line); };
    auto diarizerCopy = diarizer;
    auto sessionCopy = session;
    auto processorCopy = processor;
    coordinator->appendAudioChunkHandler = [=](const std::vector<float>& samples) {
      RecordingSessionCoordinator::appendSpeakerFilteredChunk(
          samples, *sessionCopy, *processorCopy, [diarizerCopy, logger](const std::vector<float>& chunk) {
            StreamingDiarization::processDiarizationChunk(chunk, *diarizerCopy, logger);
          });
    };
    // Passes the processor and session as shared pointers, so the asynchronous finish can hold
    // them after this handler has returned.
    coordinator->finishHandler = [=] {
      return RecordingSessionCoordinator::finishSpeakerFilteredRecording(
          processorCopy, sessionCopy,
          [diarizerCopy, logger] { return StreamingDiarization::collectDiarizationSpans(diarizerCopy, logger); },
          [diarizerCopy] { diarizerCopy->cleanup(); });
    };
  }
};

}  // namespace

TEST(RecordingSessionCoordinator, WithoutAFinishHandlerGivesTheEmptyFallback) {
  auto coordinator = std::make_shared<RecordingSessionCoordinator>();
  const auto result = awaitFuture(coordinator->finish());
  EXPECT_EQ(result.filteredTranscript, std::nullopt);
  EXPECT_EQ(result.summary, DiarizationSummary::emptyFallback());
  EXPECT_TRUE(result.summary.usedFallback);
  EXPECT_EQ(result.summary.fallbackReason, DiarizationSummary::FallbackReason::noUsableSpeakerSpans);
}

TEST(RecordingSessionCoordinator, DiarisesChunksInOrderOffTheAudioThreadAndFinishesAfterTheLast) {
  SpeakerFilteredRecording recording;
  // With replies held, the scripted failure still answers the first chunk at once; the other three
  // wait until the test answers them.
  recording.diarizer->processReplies.hold(true);
  recording.diarizer->processReplies.script(DomainError(QStringLiteral("Engine"), 1, QStringLiteral("bad chunk")));
  // A frame lasts 0.0625 s, or 1000 samples at 16000 per second. Speaker 0 holds frames 0 to 40,
  // which is 2.5 s, and speaker 1 holds 48 to 64, which is 1 s, so speaker 0 is the target.
  recording.diarizer->timelineReplies.script(QList<DiarizerSpeakerSegment>{{0, 0, 40, 0.0625f}, {1, 48, 64, 0.0625f}});
  recording.transcriber.setAutomatic([](const std::vector<float>&) { return QStringLiteral("Only me."); });

  // The audio thread appends 4 seconds while the diarizer is stuck on the second chunk.
  std::thread audio([&] {
    for (int second = 0; second < 4; ++second)
      recording.coordinator->appendAudioChunkHandler(std::vector<float>(16000, static_cast<float>(second)));
  });
  // The join returns although no held reply has been answered, which shows that appending does not
  // wait for the diarizer.
  audio.join();

  QFuture<RecordingSessionCoordinator::FinishResult> finished = recording.coordinator->finish();
  for (int answered = 0; answered < 3; ++answered) {
    ASSERT_TRUE(spinUntil([&] { return recording.diarizer->processReplies.waiting() == 1; }));
    // Checked before each answer, so a finish that overtook even the last chunk would fail here.
    EXPECT_FALSE(finished.isFinished());
    EXPECT_TRUE(recording.diarizer->processReplies.answer(Result<void>()));
  }
  const auto result = awaitFuture(finished);

  std::vector<float> firsts;
  for (const auto& chunk : recording.diarizer->processedChunks()) firsts.push_back(chunk.front());
  // Each chunk is filled with its own second number, so the first samples reveal the order. The
  // failed chunk 0 did not stop the later ones.
  EXPECT_EQ(firsts, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(recording.lines, QStringList{QStringLiteral("Speaker filtering diarization chunk failed: bad chunk")});
  EXPECT_EQ(result.filteredTranscript, QStringLiteral("Only me."));
  EXPECT_EQ(result.summary.targetSpeakerID, QStringLiteral("Speaker 0"));
  EXPECT_EQ(recording.coordinator->filteredTranscript(), QStringLiteral("Only me."));
  // Only speaker 0's 40 frames of 1000 samples are transcribed, out of 64000 recorded.
  EXPECT_EQ(recording.transcriber.samples(0).size(), 40000u);
  // The result may be ready before cleanup has run, so the test waits for cleanup separately.
  ASSERT_TRUE(spinUntil([&] { return recording.diarizer->log->count(QStringLiteral("diarizer.cleanup")) == 1; }));
  const QStringList events = recording.diarizer->log->events();
  // Skips the four chunk events; the timeline must be read before cleanup releases the diarizer.
  EXPECT_EQ(events.mid(4), (QStringList{QStringLiteral("diarizer.timeline"), QStringLiteral("diarizer.cleanup")}));
}

// No timeline is scripted, so there are no spans to choose a speaker from, and the coordinator
// stores the missing transcript as it is.
TEST(RecordingSessionCoordinator, KeepsAnAbsentFilteredTranscriptToo) {
  SpeakerFilteredRecording recording;
  recording.coordinator->appendAudioChunkHandler(std::vector<float>(16000, 0.5f));
  const auto result = awaitFuture(recording.coordinator->finish());
  EXPECT_EQ(result.summary.fallbackReason, DiarizationSummary::FallbackReason::noUsableSpeakerSpans);
  EXPECT_EQ(recording.coordinator->filteredTranscript(), std::nullopt);
}

TEST(OrderedChunkProcessor, DrainsAtOnceWhenIdleAndAfterEveryEarlierItem) {
  OrderedChunkProcessor processor;
  const auto drained = [](QFuture<void> future) { return spinUntil([&] { return future.isFinished(); }); };
  EXPECT_TRUE(drained(processor.waitForDrain()));
  std::atomic<int> ran = 0;
  // fetch_add returns the count before the increment, so item 2 must see 2; an item run out of
  // turn would see another number.
  for (int i = 0; i < 50; ++i) processor.enqueue([&ran, i] { EXPECT_EQ(ran.fetch_add(1), i); });
  EXPECT_TRUE(drained(processor.waitForDrain()));
  EXPECT_EQ(ran.load(), 50);
}

// The processor is destroyed while its first item is blocked, and the answer comes only after the
// scope ends. A destructor that waited for the item would therefore hang the test.
TEST(OrderedChunkProcessor, DroppingItSkipsQueuedWorkWithoutWaitingForIt) {
  auto diarizer = std::make_shared<FakeStreamingDiarizer>();
  diarizer->processReplies.hold(true);
  {
    OrderedChunkProcessor processor;
    for (int i = 0; i < 3; ++i)
      processor.enqueue([diarizer] { StreamingDiarization::processDiarizationChunk({1}, *diarizer, {}); });
    // Makes sure the first item has started; otherwise it could be skipped with the rest and the
    // count would be 0.
    ASSERT_TRUE(spinUntil([&] { return diarizer->processReplies.waiting() == 1; }));
  }
  diarizer->processReplies.answer(Result<void>());
  // Lets the released item end before the count is read.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(diarizer->processedChunks().size(), 1u);
}
