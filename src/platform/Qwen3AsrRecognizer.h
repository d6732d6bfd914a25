#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// The speech toolkit's Qwen3-ASR recogniser. Calls may come from any thread, return at once
// and never run the model on the caller's thread; the future may finish on any thread.
// Dropping the last reference releases it without blocking; a call in flight keeps its own.
class Qwen3AsrRecognizer {
 public:
  virtual ~Qwen3AsrRecognizer() = default;

  // Transcribes a whole buffer of 16 kHz mono samples, generating at most
  // `maxGeneratedTokens` tokens; no `language` lets the model decide.
  virtual QFuture<Result<QString>> transcribe(const std::vector<float>& samples, const std::optional<QString>& language,
                                              int maxGeneratedTokens) = 0;
};

}  // namespace wendril
