#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "speech/DiarizationSummary.h"
#include "speech/OrderedChunkProcessor.h"
#include "speech/SpeakerFilteringSession.h"

namespace wendril {

// What a speaker-filtered recording holds: handlers over its diarizer, its filtering session and
// its chunk queue. The dictation road feeds every chunk to appendAudioChunkHandler (before the
// streaming session) and awaits finish() at the stop. Held by shared_ptr.
class RecordingSessionCoordinator : public std::enable_shared_from_this<RecordingSessionCoordinator> {
 public:
  using FinishResult = SpeakerFilteringSession::FinalizationResult;

  // Called on the audio thread for every chunk; only copies and enqueues.
  std::function<void(const std::vector<float>&)> appendAudioChunkHandler;
  std::function<QFuture<FinishResult>()> finishHandler;
  // Never set; kept for the lab's reruns.
  std::function<QFuture<FinishResult>(QList<DiarizationSummary::Span>)> finishWithSpansHandler;

  // Runs the finish handler (once per recording); without one, no transcript and the empty
  // fallback summary. Callable from the main thread; the future may finish on any thread.
  QFuture<FinishResult> finish();
  // The filtered transcript of the last finish that ran a handler.
  std::optional<QString> filteredTranscript() const;

  // Appends the chunk to the session's recording, then queues its diarisation.
  static void appendSpeakerFilteredChunk(const std::vector<float>& samples, SpeakerFilteringSession& session,
                                         OrderedChunkProcessor& processor,
                                         std::function<void(const std::vector<float>&)> diarizeChunk);
  // Waits for every queued chunk, reads the spans, finalises the session, then releases the
  // diarizer.
  static QFuture<FinishResult> finishSpeakerFilteredRecording(
      std::shared_ptr<OrderedChunkProcessor> processor, std::shared_ptr<SpeakerFilteringSession> session,
      std::function<QFuture<QList<DiarizationSummary::Span>>()> collectSpans, std::function<void()> release);

 private:
  mutable std::mutex lock;
  std::optional<QString> lastFilteredTranscript;
};

}  // namespace wendril
