#pragma once

#include <QFuture>
#include <QString>
#include <optional>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// How the Qwen3-ASR streaming recogniser batches its audio, in seconds.
struct Qwen3AsrStreamingConfiguration {
  double minimumAudioSeconds = 0.5;
  double chunkSeconds = 0.5;
  double maximumAudioSeconds = 30.0;
  std::optional<QString> language;

  bool operator==(const Qwen3AsrStreamingConfiguration&) const = default;
};

// The speech toolkit's Qwen3-ASR streaming recogniser over a loaded batch recogniser. Calls may
// come from any thread, return at once and never run the model on the caller's thread; the
// futures may finish on any thread. Feeds are made one at a time, in recording order.
class Qwen3AsrStreamingRecognizer {
 public:
  virtual ~Qwen3AsrStreamingRecognizer() = default;

  // Feeds the next 16 kHz mono chunk; the interim transcript so far, when there is one.
  virtual QFuture<Result<std::optional<QString>>> feed(const std::vector<float>& samples) = 0;
  // Transcribes what was fed and returns the final transcript.
  virtual QFuture<Result<QString>> finish() = 0;
  // Returns to the initial state: no audio, no transcript.
  virtual QFuture<void> reset() = 0;
};

}  // namespace wendril
