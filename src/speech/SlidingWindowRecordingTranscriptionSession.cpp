/*
 * Runs one recording through a sliding-window recogniser, a batch pass over the buffered audio, or
 * both. The recogniser starts with the session, and its handle arrives later through handleTask.
 * Chunks are buffered, and without a batch function they are also streamed one after another
 * through appendTask. Finishing and cancelling both wait for that chain and then for the start,
 * and with a started recogniser both end in cleanupOnce. stateLock guards the flags, the buffer
 * and the end of the chain, and is not held during engine calls.
 */
#include "speech/SlidingWindowRecordingTranscriptionSession.h"

#include "speech/FutureCallbacks.h"

namespace wendril {

namespace {

std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Joins an abandoned future and a finished one without text into the same empty value.
std::optional<QString> flatten(const QFuture<std::optional<QString>>& future) {
  std::optional<std::optional<QString>> result = resultOf(future);
  return result ? *result : std::nullopt;
}

// Stands in for the engine's own error when a call ended without a result.
DomainError abandonedError() {
  return {QStringLiteral("Wendril.StreamingTranscription"), 1, QStringLiteral("The engine call was abandoned.")};
}

}  // namespace

std::shared_ptr<SlidingWindowRecordingTranscriptionSession> SlidingWindowRecordingTranscriptionSession::make(
    std::optional<FullBufferTranscription> fullBufferTranscription, MakeHandle makeHandle, DebugLogger debugLogger) {
  // The constructor is not public, so make_shared cannot reach it and new is used here.
  return std::shared_ptr<SlidingWindowRecordingTranscriptionSession>(new SlidingWindowRecordingTranscriptionSession(
      std::move(fullBufferTranscription), std::move(makeHandle), std::move(debugLogger)));
}

// Calls makeHandle at once, so the engine begins to start up before the first chunk arrives.
SlidingWindowRecordingTranscriptionSession::SlidingWindowRecordingTranscriptionSession(
    std::optional<FullBufferTranscription> fullBufferTranscription, MakeHandle makeHandle, DebugLogger debugLogger)
    : fullBufferTranscription(std::move(fullBufferTranscription)),
      handleTask(makeHandle()),
      debugLogger(std::move(debugLogger)) {}

SlidingWindowRecordingTranscriptionSession::MakeHandle SlidingWindowRecordingTranscriptionSession::recognizerStarter(
    StreamingSpeechEngine& engine, std::shared_ptr<ParakeetModels> models, SlidingWindowConfiguration configuration) {
  // The closure keeps a plain pointer, so the engine must still exist when the closure is called.
  StreamingSpeechEngine* enginePointer = &engine;
  return [enginePointer, models, configuration]() -> QFuture<Result<StreamingRecordingHandle>> {
    std::shared_ptr<SlidingWindowRecognizer> recognizer =
        enginePointer->makeSlidingWindowRecognizer(models, configuration);
    auto promise = makeStartedPromise<Result<StreamingRecordingHandle>>();
    whenFinished(recognizer->start(SpeechAudioSource::microphone),
                 [recognizer, promise](const QFuture<Result<void>>& started) {
                   // Three outcomes are told apart: no answer, an error from the engine, and a
                   // start. The handle is built for the last one alone, so whoever holds a handle
                   // has a started recogniser.
                   std::optional<Result<void>> outcome = resultOf(started);
                   if (!outcome) return fulfil(promise, Result<StreamingRecordingHandle>(abandonedError()));
                   if (!outcome->ok()) return fulfil(promise, Result<StreamingRecordingHandle>(outcome->error()));
                   StreamingRecordingHandle handle;
                   // Each function in the handle shares ownership of the recogniser, which keeps
                   // it alive while a copy of the handle exists.
                   handle.appendAudioChunk = [recognizer](std::vector<float> samples) {
                     // The chain needs to know just when the engine is done with the chunk, so the
                     // Result is dropped and a plain future is returned.
                     return recognizer->streamAudio(samples).then(QtFuture::Launch::Sync, [](Result<void>) {});
                   };
                   handle.finishTranscription = [recognizer] { return recognizer->finish(); };
                   handle.cancel = [recognizer] { return recognizer->cancel(); };
                   handle.cleanup = [recognizer] { return recognizer->cleanup(); };
                   fulfil(promise, Result<StreamingRecordingHandle>(std::move(handle)));
                 });
    return promise->future();
  };
}

QFuture<void> SlidingWindowRecordingTranscriptionSession::currentAppendTask() {
  std::lock_guard lock(stateLock);
  // With nothing streamed yet, a finished future stands in, so callers need no special case.
  return appendTask.value_or(QtFuture::makeReadyFuture());
}

void SlidingWindowRecordingTranscriptionSession::noteFailure(const QString& what, const DomainError& error) {
  {
    std::lock_guard lock(stateLock);
    // The first failure is kept and later ones are merely logged, since engineFailure() reports a
    // single error. The logger is called after the lock is released, so it could call back into
    // the session.
    if (!streamingFailure) streamingFailure = error;
  }
  if (debugLogger) debugLogger(DebugLogCategory::model, what + error.message);
}

std::optional<DomainError> SlidingWindowRecordingTranscriptionSession::engineFailure() const {
  std::lock_guard lock(stateLock);
  return streamingFailure;
}

void SlidingWindowRecordingTranscriptionSession::appendAudioChunk(const std::vector<float>& samples) {
  if (samples.empty()) return;
  auto done = makeStartedPromise<void>();
  QFuture<void> previous;
  {
    std::lock_guard lock(stateLock);
    // Once finishing or cancelling has begun, late chunks are ignored, so the buffer and the chain
    // no longer grow.
    if (isCancelled || isFinishing) return;
    bufferedSamples.insert(bufferedSamples.end(), samples.begin(), samples.end());
    // The full-buffer pass's text is the result: windows streamed meanwhile would only occupy the
    // engine that pass waits for.
    if (fullBufferTranscription) return;
    // Reading the old end of the chain and setting the new one happen under one lock. Chunk 3
    // therefore waits for chunk 2, and two chunks cannot follow the same predecessor and reach the
    // engine out of order.
    previous = appendTask.value_or(QtFuture::makeReadyFuture());
    appendTask = done->future();
  }
  auto self = shared_from_this();
  // The callback owns a copy of the samples and a share of the session, because both are needed
  // after this call has returned.
  whenFinished(previous, [self, samples, done](const QFuture<void>&) {
    whenFinished(self->handleTask, [samples, done](const QFuture<Result<StreamingRecordingHandle>>& started) {
      std::optional<Result<StreamingRecordingHandle>> handle = resultOf(started);
      // The link must be finished even when the recogniser did not start. Otherwise the next chunk
      // and finishTranscription would wait without end.
      if (!handle || !handle->ok()) return done->finish();
      whenFinished(handle->value().appendAudioChunk(samples), [done](const QFuture<void>&) { done->finish(); });
    });
  });
}

QFuture<std::optional<QString>> SlidingWindowRecordingTranscriptionSession::finishTranscription() {
  auto promise = makeStartedPromise<std::optional<QString>>();
  QFuture<std::optional<QString>> future = promise->future();
  QFuture<void> appended;
  {
    std::lock_guard lock(stateLock);
    if (isCancelled) {
      fulfil(promise, std::optional<QString>());
      return future;
    }
    // Set under the same lock that reads the end of the chain, so no chunk can be added behind the
    // one waited for here.
    isFinishing = true;
    appended = appendTask.value_or(QtFuture::makeReadyFuture());
  }
  auto self = shared_from_this();
  // Waits for the last streamed chunk first, then for the recogniser's start. With no chunk
  // streamed the first wait is already over, but the start may still be under way.
  whenFinished(appended, [self, promise](const QFuture<void>&) {
    whenFinished(self->handleTask, [self, promise](const QFuture<Result<StreamingRecordingHandle>>& started) {
      std::vector<float> samples;
      {
        std::lock_guard lock(self->stateLock);
        // Takes the whole recording without copying it. If cancel() came in during the wait, the
        // buffer has been cleared and this gets an empty one.
        samples.swap(self->bufferedSamples);
      }
      std::optional<Result<StreamingRecordingHandle>> handle = resultOf(started);
      if (!handle) return self->finishWithoutRecognizer(abandonedError(), std::move(samples), promise);
      if (!handle->ok()) return self->finishWithoutRecognizer(handle->error(), std::move(samples), promise);
      self->finishWithHandle(handle->value(), std::move(samples), promise);
    });
  });
  return future;
}

void SlidingWindowRecordingTranscriptionSession::finishWithoutRecognizer(
    const DomainError& error, std::vector<float> samples, SharedPromise<std::optional<QString>> promise) {
  noteFailure(QStringLiteral("Streaming recognizer failed to start: "), error);
  // The recording is still whole in memory: the full-buffer pass keeps the dictation.
  if (!fullBufferTranscription || samples.empty()) return fulfil(promise, std::optional<QString>());
  whenFinished((*fullBufferTranscription)(std::move(samples)), [promise](const QFuture<std::optional<QString>>& done) {
    fulfil(promise, nonEmptyTrimmed(flatten(done)));
  });
}

void SlidingWindowRecordingTranscriptionSession::finishWithHandle(StreamingRecordingHandle handle,
                                                                  std::vector<float> samples,
                                                                  SharedPromise<std::optional<QString>> promise) {
  auto self = shared_from_this();
  // The end of the stream is requested first and the batch pass is started without waiting for it.
  QFuture<Result<QString>> streamed = handle.finishTranscription();
  std::optional<QFuture<std::optional<QString>>> fullBuffer;
  if (fullBufferTranscription) fullBuffer = (*fullBufferTranscription)(std::move(samples));

  // Called with the batch text, or with nothing when there is no batch pass, and then waits for
  // the stream. That wait is needed even if the streamed text goes unused: its failure is noted,
  // and cleanup must not overtake the finish.
  auto afterBoth = [self, handle, promise, streamed,
                    hasFullBuffer = fullBuffer.has_value()](std::optional<QString> fullBufferText) {
    whenFinished(streamed,
                 [self, handle, promise, hasFullBuffer, fullBufferText](const QFuture<Result<QString>>& done) {
                   std::optional<Result<QString>> outcome = resultOf(done);
                   std::optional<QString> streamedText;
                   if (outcome && outcome->ok()) {
                     streamedText = outcome->value();
                   } else {
                     self->noteFailure(QStringLiteral("Streaming recognizer failed to finish: "),
                                       outcome ? outcome->error() : abandonedError());
                   }
                   // The choice depends on whether a batch pass ran, not on whether it found text.
                   // If the batch pass gives nothing and the stream gives "hello", the result is
                   // nothing.
                   std::optional<QString> result = nonEmptyTrimmed(hasFullBuffer ? fullBufferText : streamedText);
                   // The caller gets the text after the cleanup step, so the recogniser is
                   // normally released by then.
                   self->cleanupOnce(handle, [promise, result] { fulfil(promise, result); });
                 });
  };
  if (fullBuffer) {
    whenFinished(*fullBuffer, [afterBoth](const QFuture<std::optional<QString>>& done) { afterBoth(flatten(done)); });
  } else {
    afterBoth(std::nullopt);
  }
}

// A finish and a cancel can both arrive here, on different threads. The flag is tested and set
// under the lock, so cleanup is called once. The later caller goes straight on to done() and does
// not wait for the first one's cleanup.
void SlidingWindowRecordingTranscriptionSession::cleanupOnce(const StreamingRecordingHandle& handle,
                                                             std::function<void()> done) {
  bool first = false;
  {
    std::lock_guard lock(stateLock);
    first = !didCleanup;
    didCleanup = true;
  }
  if (!first) return done();
  whenFinished(handle.cleanup(), [done](const QFuture<void>&) { done(); });
}

void SlidingWindowRecordingTranscriptionSession::cancel() {
  bool wasCancelled = false;
  QFuture<void> appended;
  {
    std::lock_guard lock(stateLock);
    wasCancelled = isCancelled;
    isCancelled = true;
    // Setting both flags stops new chunks, and a later finishTranscription returns nothing at
    // once. A finish already under way carries on and still fulfils its promise.
    isFinishing = true;
    bufferedSamples.clear();
    appended = appendTask.value_or(QtFuture::makeReadyFuture());
  }
  // A second cancel changes nothing more, as the first one has already queued the shutdown.
  if (wasCancelled) return;
  auto self = shared_from_this();
  // The engine is cancelled after the chunks already queued and the start have ended, so no append
  // arrives at a cancelled recogniser.
  whenFinished(appended, [self](const QFuture<void>&) {
    whenFinished(self->handleTask, [self](const QFuture<Result<StreamingRecordingHandle>>& started) {
      std::optional<Result<StreamingRecordingHandle>> handle = resultOf(started);
      // A recogniser that did not start has no handle, so there is nothing to cancel or clean up.
      if (!handle || !handle->ok()) return;
      StreamingRecordingHandle recognizer = handle->value();
      whenFinished(recognizer.cancel(),
                   [self, recognizer](const QFuture<void>&) { self->cleanupOnce(recognizer, [] {}); });
    });
  });
}

}  // namespace wendril
