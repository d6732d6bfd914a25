/*
 * Feeds recorded audio to a streaming recogniser chunk by chunk and keeps the latest text it
 * returns. Each chunk waits on the future of the one before, and finishing waits on the last of
 * them before it closes the stream. If the stream produced no text, the kept samples go to the
 * batch fallback, when there is one. Callbacks hold the session alive and share its state under
 * stateLock, which is released before any engine call.
 */
#include "speech/QwenRecordingTranscriptionSession.h"

#include "speech/FutureCallbacks.h"

namespace wendril {

namespace {

// Blank text counts as none, so it neither replaces an earlier transcript nor holds back the batch
// fallback: "  hi " gives "hi", "   " gives nothing.
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

DomainError abandonedError() {
  return {QStringLiteral("Wendril.StreamingTranscription"), 1, QStringLiteral("The engine call was abandoned.")};
}

}  // namespace

std::shared_ptr<QwenRecordingTranscriptionSession> QwenRecordingTranscriptionSession::make(
    std::shared_ptr<Qwen3AsrStreamingRecognizer> streamingManager, std::optional<FullBufferTranscription> batchFallback,
    DebugLogger debugLogger) {
  // Appending and finishing call shared_from_this(), which needs a shared_ptr that already owns
  // the session.
  return std::shared_ptr<QwenRecordingTranscriptionSession>(new QwenRecordingTranscriptionSession(
      std::move(streamingManager), std::move(batchFallback), std::move(debugLogger)));
}

QwenRecordingTranscriptionSession::QwenRecordingTranscriptionSession(
    std::shared_ptr<Qwen3AsrStreamingRecognizer> streamingManager, std::optional<FullBufferTranscription> batchFallback,
    DebugLogger debugLogger)
    : streamingManager(std::move(streamingManager)),
      batchFallback(std::move(batchFallback)),
      debugLogger(std::move(debugLogger)) {}

void QwenRecordingTranscriptionSession::noteFailure(const QString& what, const DomainError& error) {
  // Only the first failure is kept; the flag carries that decision out of the lock, so the logger
  // runs without holding it.
  bool first = false;
  {
    std::lock_guard lock(stateLock);
    first = !streamingFailure;
    if (first) streamingFailure = error;
  }
  // One line per recording: a dead engine would otherwise log every chunk.
  if (first && debugLogger) debugLogger(DebugLogCategory::model, what + error.message);
}

std::optional<DomainError> QwenRecordingTranscriptionSession::engineFailure() const {
  std::lock_guard lock(stateLock);
  return streamingFailure;
}

void QwenRecordingTranscriptionSession::offerTranscript(const std::optional<QString>& text) {
  std::optional<QString> trimmed = nonEmptyTrimmed(text);
  std::lock_guard lock(stateLock);
  if (isCancelled || !trimmed) return;
  // New text replaces the old rather than being added to it.
  latestTranscript = trimmed;
}

void QwenRecordingTranscriptionSession::appendAudioChunk(const std::vector<float>& samples) {
  if (samples.empty()) return;
  auto done = makeStartedPromise<void>();
  QFuture<void> previous;
  {
    std::lock_guard lock(stateLock);
    if (isCancelled || isFinishing) return;
    // Samples are kept only when a fallback could use them.
    if (batchFallback) recordedSamples.insert(recordedSamples.end(), samples.begin(), samples.end());
    // Reading the old tail and storing the new one under one lock fixes the order: with chunks A,
    // B and C, B waits on A's future and C on B's.
    previous = appendTask.value_or(QtFuture::makeReadyFuture());
    appendTask = done->future();
  }
  auto self = shared_from_this();
  whenFinished(previous, [self, samples, done](const QFuture<void>&) {
    {
      std::lock_guard lock(self->stateLock);
      // Every path must finish this promise, or the next chunk and finishTranscription() would
      // wait forever.
      if (self->isCancelled) return done->finish();
    }
    whenFinished(self->streamingManager->feed(samples),
                 [self, done](const QFuture<Result<std::optional<QString>>>& fed) {
                   std::optional<Result<std::optional<QString>>> outcome = resultOf(fed);
                   if (outcome && outcome->ok()) {
                     self->offerTranscript(outcome->value());
                   } else {
                     self->noteFailure(QStringLiteral("Qwen3-ASR streaming feed failed: "),
                                       outcome ? outcome->error() : abandonedError());
                   }
                   // Also reached after a failed feed, so later chunks are still tried.
                   done->finish();
                 });
  });
}

QFuture<std::optional<QString>> QwenRecordingTranscriptionSession::finishTranscription() {
  auto promise = makeStartedPromise<std::optional<QString>>();
  QFuture<std::optional<QString>> future = promise->future();
  QFuture<void> appended;
  {
    std::lock_guard lock(stateLock);
    if (isCancelled) {
      fulfil(promise, std::optional<QString>());
      return future;
    }
    // Set under the same lock that reads the tail, so a chunk is either waited for here or
    // refused.
    isFinishing = true;
    appended = appendTask.value_or(QtFuture::makeReadyFuture());
  }
  auto self = shared_from_this();
  whenFinished(appended, [self, promise](const QFuture<void>&) {
    whenFinished(self->streamingManager->finish(), [self, promise](const QFuture<Result<QString>>& finished) {
      std::optional<Result<QString>> outcome = resultOf(finished);
      if (outcome && outcome->ok()) {
        self->offerTranscript(outcome->value());
      } else {
        self->noteFailure(QStringLiteral("Qwen3-ASR streaming finish failed: "),
                          outcome ? outcome->error() : abandonedError());
      }
      std::optional<QString> result;
      std::vector<float> samples;
      {
        std::lock_guard lock(self->stateLock);
        // A transcript from an earlier feed is still returned when closing the stream failed.
        result = self->latestTranscript;
        // Swapping hands over the recording without copying it; after a cancel it stays empty and
        // the fallback is skipped.
        if (!result && !self->isCancelled) samples.swap(self->recordedSamples);
      }
      if (result || !self->batchFallback || samples.empty()) return fulfil(promise, result);
      // The stream gave nothing: the loaded batch recogniser still gets the whole recording.
      whenFinished((*self->batchFallback)(std::move(samples)),
                   [self, promise](const QFuture<std::optional<QString>>& done) {
                     std::optional<std::optional<QString>> text = resultOf(done);
                     bool cancelled = false;
                     {
                       std::lock_guard lock(self->stateLock);
                       // Checked again because cancel() may have come while the batch call ran;
                       // its text is then dropped.
                       cancelled = self->isCancelled;
                     }
                     fulfil(promise, cancelled ? std::nullopt : nonEmptyTrimmed(text ? *text : std::nullopt));
                   });
    });
  });
  return future;
}

void QwenRecordingTranscriptionSession::cancel() {
  std::optional<QFuture<void>> fed;
  {
    std::lock_guard lock(stateLock);
    const bool wasCancelled = isCancelled;
    isCancelled = true;
    isFinishing = true;
    latestTranscript.reset();
    recordedSamples.clear();
    // A repeated cancel, or one before any chunk, leaves this empty and asks for no reset.
    if (!wasCancelled) fed = appendTask;
  }
  if (!fed) return;
  auto recognizer = streamingManager;
  // The reset waits for the last queued chunk, so it does not cut into a running feed; chunks not
  // yet started see isCancelled and skip theirs.
  whenFinished(*fed, [recognizer](const QFuture<void>&) { recognizer->reset(); });
}

}  // namespace wendril
