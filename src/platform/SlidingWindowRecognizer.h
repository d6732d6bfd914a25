#pragma once

#include <QFuture>
#include <QString>
#include <vector>

#include "platform/ParakeetRecognizer.h"
#include "platform/Result.h"

namespace wendril {

// How the sliding-window recogniser cuts and confirms its hypotheses, in seconds.
struct SlidingWindowConfiguration {
  double chunkSeconds = 11.0;
  double hypothesisChunkSeconds = 1.0;
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  double minContextForConfirmationSeconds = 10.0;
  double confirmationThreshold = 0.8;

  bool operator==(const SlidingWindowConfiguration&) const = default;
};

// The speech toolkit's streaming Parakeet recogniser for one recording. Calls may come from any
// thread, return at once and never run the model on the caller's thread; the futures may finish
// on any thread. Calls are made one at a time, in this order: start, streamAudio..., then
// finish or cancel, then cleanup.
class SlidingWindowRecognizer {
 public:
  virtual ~SlidingWindowRecognizer() = default;

  // Starts the recogniser with its loaded models for the given source.
  virtual QFuture<Result<void>> start(SpeechAudioSource source) = 0;
  // Streams the next 16 kHz mono chunk.
  virtual QFuture<Result<void>> streamAudio(const std::vector<float>& samples) = 0;
  // Ends the stream and returns the final text.
  virtual QFuture<Result<QString>> finish() = 0;
  // Abandons the stream; pending hypotheses are dropped.
  virtual QFuture<void> cancel() = 0;
  // Releases the recogniser's resources; nothing may follow.
  virtual QFuture<void> cleanup() = 0;
};

}  // namespace wendril
