/*
 * Ends a speaker-filtered recording in a fixed order and remembers its transcript. The static
 * helpers do the work on a queue, a session and a diarizer supplied by the caller, while finish()
 * runs whatever handler was installed. A step that ends without a result is replaced by an empty
 * value, so the caller still gets an answer.
 */
#include "speech/RecordingSessionCoordinator.h"

#include "speech/FutureCallbacks.h"

namespace wendril {

QFuture<RecordingSessionCoordinator::FinishResult> RecordingSessionCoordinator::finish() {
  if (!finishHandler) return QtFuture::makeReadyFuture(FinishResult{std::nullopt, DiarizationSummary::emptyFallback()});
  auto promise = makeStartedPromise<FinishResult>();
  std::weak_ptr<RecordingSessionCoordinator> weakSelf = weak_from_this();
  whenFinished(finishHandler(), [weakSelf, promise](const QFuture<FinishResult>& done) {
    FinishResult result = resultOf(done).value_or(FinishResult{std::nullopt, DiarizationSummary::emptyFallback()});
    // The handler can outlast the coordinator, so a weak pointer is held. If the coordinator is
    // gone, the transcript is not stored, but the caller still gets the result.
    if (auto self = weakSelf.lock()) {
      // The guard ends before the promise is fulfilled, so a continuation can call
      // filteredTranscript() without deadlock and finds the new value.
      std::lock_guard guard(self->lock);
      self->lastFilteredTranscript = result.filteredTranscript;
    }
    fulfil(promise, std::move(result));
  });
  return promise->future();
}

std::optional<QString> RecordingSessionCoordinator::filteredTranscript() const {
  std::lock_guard guard(lock);
  return lastFilteredTranscript;
}

void RecordingSessionCoordinator::appendSpeakerFilteredChunk(
    const std::vector<float>& samples, SpeakerFilteringSession& session, OrderedChunkProcessor& processor,
    std::function<void(const std::vector<float>&)> diarizeChunk) {
  session.append(samples);
  // The task owns a copy of the samples, because the caller's reference may be gone when the queue
  // reaches it.
  processor.enqueue([samples, diarizeChunk = std::move(diarizeChunk)] { diarizeChunk(samples); });
}

QFuture<RecordingSessionCoordinator::FinishResult> RecordingSessionCoordinator::finishSpeakerFilteredRecording(
    std::shared_ptr<OrderedChunkProcessor> processor, std::shared_ptr<SpeakerFilteringSession> session,
    std::function<QFuture<QList<DiarizationSummary::Span>>()> collectSpans, std::function<void()> release) {
  auto promise = makeStartedPromise<FinishResult>();
  // Each step starts inside the callback of the one before. Spans read before the queue is drained
  // would miss the last chunks.
  whenFinished(processor->waitForDrain(), [session, collectSpans, release, promise](const QFuture<void>&) {
    whenFinished(collectSpans(), [session, release, promise](const QFuture<QList<DiarizationSummary::Span>>& spans) {
      whenFinished(session->finalize(resultOf(spans).value_or(QList<DiarizationSummary::Span>())),
                   [release, promise](const QFuture<FinishResult>& finalized) {
                     // Released once the spans are read and the session is finalised, and before
                     // the caller hears of the result.
                     release();
                     fulfil(promise, resultOf(finalized).value_or(
                                         FinishResult{std::nullopt, DiarizationSummary::emptyFallback()}));
                   });
    });
  });
  return promise->future();
}

}  // namespace wendril
