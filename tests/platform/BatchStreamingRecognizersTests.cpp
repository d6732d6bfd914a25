#include <gtest/gtest.h>

#include <QPromise>
#include <deque>
#include <mutex>

#include "EngineHostTestSupport.h"
#include "platform/linux/BatchStreamingRecognizers.h"

namespace wendril {
namespace {

using test::waitFor;

constexpr int kRate = 16000;

std::vector<float> audio(double seconds, float level = 0.3f) {
  return std::vector<float>(size_t(seconds * kRate), level);
}

// A batch recogniser whose answers the test gives, one call at a time; it notes how much audio
// each call got.
class ScriptedBatchRecognizer final : public Qwen3AsrRecognizer, public ParakeetRecognizer {
 public:
  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, const std::optional<QString>&, int) override {
    return next(samples);
  }
  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, SpeechAudioSource) override {
    return next(samples);
  }

  // Answers the oldest waiting call; false when none waits.
  bool answer(Result<QString> reply) {
    std::shared_ptr<QPromise<Result<QString>>> promise;
    {
      std::lock_guard lock(mutex);
      if (waiting.empty()) return false;
      promise = waiting.front();
      waiting.pop_front();
    }
    promise->addResult(std::move(reply));
    promise->finish();
    return true;
  }
  std::vector<size_t> calls() const {
    std::lock_guard lock(mutex);
    return sampleCounts;
  }
  // The samples of the last call.
  std::vector<float> lastSamples() const {
    std::lock_guard lock(mutex);
    return last;
  }

 private:
  QFuture<Result<QString>> next(const std::vector<float>& samples) {
    auto promise = std::make_shared<QPromise<Result<QString>>>();
    promise->start();
    std::lock_guard lock(mutex);
    sampleCounts.push_back(samples.size());
    last = samples;
    waiting.push_back(promise);
    return promise->future();
  }

  mutable std::mutex mutex;
  std::vector<size_t> sampleCounts;
  std::vector<float> last;
  std::deque<std::shared_ptr<QPromise<Result<QString>>>> waiting;
};

DomainError failure() { return DomainError(QStringLiteral("Test"), 7, QStringLiteral("engine failed")); }

std::optional<QString> interimOf(QFuture<Result<std::optional<QString>>> fed) {
  const auto result = waitFor(fed);
  EXPECT_TRUE(result.ok());
  return result.ok() ? result.value() : std::nullopt;
}

// Sound that ends in 40 ms of silence, so an interim over it ends there.
std::vector<float> speech(double seconds) {
  std::vector<float> samples = audio(seconds);
  std::fill(samples.end() - kRate / 25, samples.end(), 0.0f);
  return samples;
}

class Qwen3StreamingTests : public ::testing::Test {
 protected:
  static BatchQwen3AsrStreamingRecognizer make(std::shared_ptr<ScriptedBatchRecognizer> batch, double* clock,
                                               Qwen3AsrStreamingConfiguration configuration = {}) {
    return BatchQwen3AsrStreamingRecognizer(batch, configuration, 512, [clock] { return *clock; });
  }

  double clock = 100.0;
  std::shared_ptr<ScriptedBatchRecognizer> batch = std::make_shared<ScriptedBatchRecognizer>();
  BatchQwen3AsrStreamingRecognizer recognizer = make(batch, &clock);
};

TEST_F(Qwen3StreamingTests, FeedsNeverWaitForTheModelAndInterimsRestBetweenPasses) {
  EXPECT_EQ(interimOf(recognizer.feed(speech(0.25))), std::nullopt);
  EXPECT_TRUE(batch->calls().empty());  // less than the minimum

  EXPECT_EQ(interimOf(recognizer.feed(speech(0.25))), std::nullopt);
  ASSERT_EQ(batch->calls().size(), 1u);
  EXPECT_GE(batch->calls()[0], size_t(0.46 * kRate));  // up to the pause at its end
  EXPECT_EQ(interimOf(recognizer.feed(speech(0.5))), std::nullopt);
  EXPECT_EQ(batch->calls().size(), 1u);  // one transcription at a time

  // The pass took a second: the next waits three more, however much audio comes.
  clock += 1.0;
  ASSERT_TRUE(batch->answer(QStringLiteral(" hello ")));
  EXPECT_EQ(interimOf(recognizer.feed(speech(0.1))), QStringLiteral("hello"));
  clock += 2.9;
  EXPECT_EQ(interimOf(recognizer.feed(speech(1.0))), std::nullopt);  // nothing newer yet
  EXPECT_EQ(batch->calls().size(), 1u);
  clock += 0.1;
  recognizer.feed(speech(0.1));
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_GE(batch->calls()[1], size_t(2.0 * kRate));

  ASSERT_TRUE(batch->answer(failure()));
  const auto failed = waitFor(recognizer.feed(audio(0.1)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 7);
}

TEST_F(Qwen3StreamingTests, FinishWaitsForTheInterimUnderWayAndTranscribesOnlyWhatItLeftOut) {
  recognizer.feed(speech(1.0));
  ASSERT_EQ(batch->calls().size(), 1u);
  const size_t covered = batch->calls()[0];
  recognizer.feed(speech(0.6));
  auto finished = recognizer.finish();
  EXPECT_FALSE(finished.isFinished());
  ASSERT_TRUE(batch->answer(QStringLiteral("Hello there")));
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_EQ(batch->calls()[1], size_t(1.6 * kRate) - covered);
  ASSERT_TRUE(batch->answer(QStringLiteral("again.")));
  const auto text = waitFor(finished);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "Hello there again.");

  // The stream starts afresh: a finish on nothing asks the model nothing.
  const auto empty = waitFor(recognizer.finish());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  EXPECT_EQ(batch->calls().size(), 2u);
}

TEST_F(Qwen3StreamingTests, ASegmentTooLongKeepsItsInterimInsteadOfTranscribingItAgain) {
  Qwen3AsrStreamingConfiguration configuration;
  configuration.maximumAudioSeconds = 5;
  BatchQwen3AsrStreamingRecognizer shortWindows = make(batch, &clock, configuration);
  shortWindows.feed(speech(3));
  ASSERT_TRUE(batch->answer(QStringLiteral("First part.")));
  const size_t covered = batch->calls()[0];
  shortWindows.feed(speech(3));  // 6 s open: past the maximum
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_LE(batch->calls()[1], size_t(6 * kRate) - covered);  // only audio after the interim
  auto finished = shortWindows.finish();
  ASSERT_TRUE(batch->answer(QStringLiteral("Second")));
  ASSERT_TRUE(batch->answer(QStringLiteral("part.")));
  EXPECT_EQ(waitFor(finished).value(), "First part. Second part.");
  size_t total = 0;
  for (size_t call : batch->calls()) total += call;
  EXPECT_LE(total, size_t(6 * kRate));  // no audio transcribed twice
}

TEST_F(Qwen3StreamingTests, LongAudioIsCutAtAPauseAndKept) {
  // 40 s of sound with a quiet half second at 25.5 s.
  std::vector<float> samples = audio(40);
  std::fill(samples.begin() + 25 * kRate + kRate / 2, samples.begin() + 26 * kRate, 0.0f);
  Qwen3AsrStreamingConfiguration configuration;
  configuration.minimumAudioSeconds = 100;  // no interims here
  BatchQwen3AsrStreamingRecognizer longRecognizer = make(batch, &clock, configuration);
  longRecognizer.feed(samples);

  ASSERT_EQ(batch->calls().size(), 1u);
  EXPECT_GE(batch->calls()[0], size_t(25.5 * kRate));
  EXPECT_LE(batch->calls()[0], size_t(26 * kRate));
  auto finished = longRecognizer.finish();
  ASSERT_TRUE(batch->answer(QStringLiteral("First part.")));
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_EQ(batch->calls()[0] + batch->calls()[1], samples.size());
  ASSERT_TRUE(batch->answer(QStringLiteral("Second part.")));
  EXPECT_EQ(waitFor(finished).value(), "First part. Second part.");
}

TEST_F(Qwen3StreamingTests, ResetDropsAudioTextAndAFinishUnderWay) {
  recognizer.feed(audio(1));
  auto finished = recognizer.finish();
  recognizer.reset();
  const auto abandoned = waitFor(finished);
  ASSERT_FALSE(abandoned.ok());
  EXPECT_TRUE(abandoned.error().isNetwork(DomainError::cancelledCode));

  recognizer.feed(speech(0.5));  // waits for the old transcription to end
  ASSERT_TRUE(batch->answer(QStringLiteral("old words")));
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_LE(batch->calls()[1], size_t(0.5 * kRate));
  ASSERT_TRUE(batch->answer(QStringLiteral("new")));
  auto again = recognizer.finish();
  ASSERT_TRUE(batch->answer(QStringLiteral("words")));
  EXPECT_EQ(waitFor(again).value(), "new words");
}

TEST_F(Qwen3StreamingTests, AFailedFinalPassIsTheFinishError) {
  recognizer.feed(audio(0.2));
  auto finished = recognizer.finish();
  ASSERT_TRUE(batch->answer(failure()));
  const auto result = waitFor(finished);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 7);
}

class SlidingWindowTests : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedBatchRecognizer> batch = std::make_shared<ScriptedBatchRecognizer>();
  int made = 0;
  std::optional<DomainError> makeFailure;
  BatchSlidingWindowRecognizer recognizer{
      [this]() -> QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> {
        ++made;
        if (makeFailure) {
          return QtFuture::makeReadyFuture(Result<std::shared_ptr<ParakeetRecognizer>>(*makeFailure));
        }
        return QtFuture::makeReadyFuture(Result<std::shared_ptr<ParakeetRecognizer>>(batch));
      },
      SlidingWindowConfiguration{}};
};

TEST_F(SlidingWindowTests, WindowsAreTranscribedWhileTheAudioComesAndTheRestAtTheFinish) {
  ASSERT_TRUE(waitFor(recognizer.start(SpeechAudioSource::microphone)).ok());
  for (int second = 0; second < 20; ++second) ASSERT_TRUE(waitFor(recognizer.streamAudio(audio(1))).ok());
  ASSERT_EQ(batch->calls().size(), 1u);  // one window of at most 13 s, cut in its last 4 s
  EXPECT_GE(batch->calls()[0], size_t(9 * kRate));
  EXPECT_LE(batch->calls()[0], size_t(13 * kRate));
  auto finished = recognizer.finish();
  ASSERT_TRUE(batch->answer(QStringLiteral("one")));
  ASSERT_EQ(batch->calls().size(), 2u);
  EXPECT_EQ(batch->calls()[0] + batch->calls()[1], size_t(20 * kRate));
  ASSERT_TRUE(batch->answer(QStringLiteral("two")));
  EXPECT_EQ(waitFor(finished).value(), "one two");
  recognizer.cleanup().waitForFinished();
  EXPECT_EQ(made, 1);
}

TEST_F(SlidingWindowTests, WithoutAStartEveryCallFails) {
  makeFailure = failure();
  EXPECT_EQ(waitFor(recognizer.start(SpeechAudioSource::microphone)).error().code, 7);
  EXPECT_FALSE(waitFor(recognizer.streamAudio(audio(1))).ok());
  EXPECT_FALSE(waitFor(recognizer.finish()).ok());
  recognizer.cancel().waitForFinished();
  recognizer.cleanup().waitForFinished();
  EXPECT_TRUE(batch->calls().empty());
}

TEST_F(SlidingWindowTests, CancelDropsTheStreamedAudio) {
  ASSERT_TRUE(waitFor(recognizer.start(SpeechAudioSource::microphone)).ok());
  recognizer.streamAudio(audio(5));
  recognizer.cancel().waitForFinished();
  recognizer.streamAudio(audio(1));
  auto finished = recognizer.finish();
  ASSERT_TRUE(batch->answer(QStringLiteral("after")));
  EXPECT_EQ(batch->calls(), std::vector<size_t>{16000});
  EXPECT_EQ(waitFor(finished).value(), "after");
}

}  // namespace
}  // namespace wendril
