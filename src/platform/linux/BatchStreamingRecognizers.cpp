/*
 * Fits two streaming recogniser interfaces onto BatchAudioStream, which does the buffering,
 * cutting and joining. The Qwen3 one builds its stream in the constructor and can be fed at once.
 * The sliding-window one gets its stream only when start has obtained a recogniser, and until then
 * streamAudio and finish answer with an error. Its stream pointer sits in a shared, locked State:
 * methods copy the pointer under the lock and call the stream after releasing it.
 */
#include "platform/linux/BatchStreamingRecognizers.h"

#include <algorithm>
#include <mutex>

#include "platform/DomainError.h"

namespace wendril {

namespace {

// Seconds become sample counts at this rate and nothing here resamples, so callers must deliver 16
// kHz audio.
constexpr int kSampleRate = 16000;
// The batch Qwen3-ASR recogniser reads this much at once; longer buffers it cuts itself.
constexpr double kQwen3LongestSeconds = 28.0;

DomainError notStarted() {
  return DomainError(QStringLiteral("Wendril.EngineHost"), 1, QStringLiteral("The recogniser has not been started."));
}

}  // namespace

BatchQwen3AsrStreamingRecognizer::BatchQwen3AsrStreamingRecognizer(std::shared_ptr<Qwen3AsrRecognizer> recognizer,
                                                                   const Qwen3AsrStreamingConfiguration& configuration,
                                                                   int maxGeneratedTokens,
                                                                   std::function<double()> now) {
  BatchAudioStream::Settings settings;
  settings.sampleRate = kSampleRate;
  // A configured 40 s becomes 28 s, and 0.2 s becomes 1 s.
  settings.maximumSeconds = std::clamp(configuration.maximumAudioSeconds, 1.0, kQwen3LongestSeconds);
  // At most half a piece is searched for the cut: 28 s gives 4 s, a 6 s maximum gives 3 s.
  settings.cutSearchSeconds = std::min(4.0, settings.maximumSeconds / 2);
  settings.minimumSeconds = configuration.minimumAudioSeconds;
  // The lower bound matters: BatchAudioStream takes 0 as no interims at all.
  settings.interimEverySeconds = std::max(configuration.chunkSeconds, 0.1);
  settings.now = std::move(now);
  stream = BatchAudioStream::create(
      [recognizer, language = configuration.language, maxGeneratedTokens](std::vector<float> samples) {
        return recognizer->transcribe(samples, language, maxGeneratedTokens);
      },
      settings);
}

QFuture<Result<std::optional<QString>>> BatchQwen3AsrStreamingRecognizer::feed(const std::vector<float>& samples) {
  // append hands back what earlier passes left, so the future is already finished. After an error
  // the samples are still kept, and feeding can go on.
  return QtFuture::makeReadyFuture(stream->append(samples));
}

QFuture<Result<QString>> BatchQwen3AsrStreamingRecognizer::finish() { return stream->finish(); }

QFuture<void> BatchQwen3AsrStreamingRecognizer::reset() {
  stream->reset();
  return QtFuture::makeReadyFuture();
}

// Held by the recogniser and by the continuation in start, which may run on another thread or
// after the recogniser is gone.
struct BatchSlidingWindowRecognizer::State {
  std::mutex mutex;
  std::shared_ptr<BatchAudioStream> stream;
};

BatchSlidingWindowRecognizer::BatchSlidingWindowRecognizer(MakeRecognizer makeRecognizer,
                                                           const SlidingWindowConfiguration& configuration)
    : makeRecognizer(std::move(makeRecognizer)), state(std::make_shared<State>()) {
  settings.sampleRate = kSampleRate;
  settings.maximumSeconds = std::max(1.0, configuration.chunkSeconds + configuration.rightContextSeconds);
  // With a chunk of 10 s, left context 3 s and right context 2 s, pieces are at most 12 s and the
  // search is min(5, 6) = 5 s. A 4 s chunk gives 6 s pieces and a 3 s search.
  settings.cutSearchSeconds =
      std::min(configuration.leftContextSeconds + configuration.rightContextSeconds, settings.maximumSeconds / 2);
  settings.interimEverySeconds = 0;
}

QFuture<Result<void>> BatchSlidingWindowRecognizer::start(SpeechAudioSource source) {
  return makeRecognizer().then(
      QtFuture::Launch::Sync,
      [state = state, settings = settings,
       source](const Result<std::shared_ptr<ParakeetRecognizer>>& made) -> Result<void> {
        // A stream from an earlier start stays in place when this one fails.
        if (!made.ok()) return made.error();
        std::shared_ptr<ParakeetRecognizer> recognizer = made.value();
        auto stream = BatchAudioStream::create(
            [recognizer, source](std::vector<float> samples) { return recognizer->transcribe(samples, source); },
            settings);
        std::lock_guard lock(state->mutex);
        state->stream = std::move(stream);
        return {};
      });
}

QFuture<Result<void>> BatchSlidingWindowRecognizer::streamAudio(const std::vector<float>& samples) {
  std::shared_ptr<BatchAudioStream> stream;
  {
    std::lock_guard lock(state->mutex);
    stream = state->stream;
  }
  if (!stream) return QtFuture::makeReadyFuture(Result<void>(notStarted()));
  // Without interims append has neither text nor failure to return; a window that fails shows up
  // as the error of finish.
  const Result<std::optional<QString>> appended = stream->append(samples);
  return QtFuture::makeReadyFuture(appended.ok() ? Result<void>() : Result<void>(appended.error()));
}

QFuture<Result<QString>> BatchSlidingWindowRecognizer::finish() {
  std::shared_ptr<BatchAudioStream> stream;
  {
    std::lock_guard lock(state->mutex);
    stream = state->stream;
  }
  if (!stream) return QtFuture::makeReadyFuture(Result<QString>(notStarted()));
  return stream->finish();
}

QFuture<void> BatchSlidingWindowRecognizer::cancel() {
  std::shared_ptr<BatchAudioStream> stream;
  {
    std::lock_guard lock(state->mutex);
    stream = state->stream;
  }
  // The stream itself stays, so new audio can follow without another start. A finish under way
  // fails as cancelled.
  if (stream) stream->reset();
  return QtFuture::makeReadyFuture();
}

QFuture<void> BatchSlidingWindowRecognizer::cleanup() {
  std::shared_ptr<BatchAudioStream> stream;
  {
    std::lock_guard lock(state->mutex);
    // Taking the pointer out makes later calls answer as not started until start succeeds again.
    stream = std::exchange(state->stream, nullptr);
  }
  // Transcriptions under way keep the recogniser until they end; their text goes nowhere.
  if (stream) stream->reset();
  return QtFuture::makeReadyFuture();
}

}  // namespace wendril
