#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// Where the audio came from; the toolkit may tune its decoding to it.
enum class SpeechAudioSource { microphone, system };

// The speech toolkit's batch Parakeet recogniser. Calls may come from any thread, return at
// once and never run the model on the caller's thread; the future may finish on any thread.
// Dropping the last reference releases it without blocking; a call in flight keeps its own.
class ParakeetRecognizer {
 public:
  virtual ~ParakeetRecognizer() = default;

  // Transcribes a whole buffer of 16 kHz mono samples; the text as the engine gives it.
  virtual QFuture<Result<QString>> transcribe(const std::vector<float>& samples, SpeechAudioSource source) = 0;
};

}  // namespace wendril
