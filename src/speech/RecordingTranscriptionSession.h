#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "platform/DomainError.h"

namespace wendril {

// Transcribes a whole recording (16 kHz mono) in one batch; nothing when there is no text.
using FullBufferTranscription = std::function<QFuture<std::optional<QString>>(std::vector<float>)>;

// A transcription that runs while the user records. Made for one recording, never reused; held
// by shared_ptr, since its background work keeps it alive until that work ends.
class RecordingTranscriptionSession {
 public:
  virtual ~RecordingTranscriptionSession() = default;

  // When the session yields no text, the caller may transcribe the whole recording in one batch.
  virtual bool allowsBatchFallback() const = 0;
  // finishTranscription may run while the speaker-filtering coordinator finishes; otherwise the
  // caller finishes the session after the coordinator.
  virtual bool supportsConcurrentFinalization() const = 0;
  // Feeds the next 16 kHz mono chunk, in recording order; called on the audio thread, only
  // copies and enqueues.
  virtual void appendAudioChunk(const std::vector<float>& samples) = 0;
  // Ends the stream; the final transcript, or nothing (nothing recognised, or cancelled).
  virtual QFuture<std::optional<QString>> finishTranscription() = 0;
  // Abandons the session: buffered audio and pending results are dropped.
  virtual void cancel() = 0;
  // A streaming engine failure seen during the recording; when the finish gives no text, the
  // caller reports this rather than "No sound detected".
  virtual std::optional<DomainError> engineFailure() const { return std::nullopt; }
};

}  // namespace wendril
