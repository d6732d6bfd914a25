#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/Result.h"

namespace wendril {

enum class WhisperTask { transcribe, translate };

// How a whisper-family model decodes; the defaults are the ones every dictation uses.
struct WhisperDecodingOptions {
  bool verbose = false;
  WhisperTask task = WhisperTask::transcribe;
  // The decoding language; unset with `detectLanguage` on lets the model pick it.
  std::optional<QString> language;
  bool detectLanguage = false;
  double temperature = 0.0;
  double temperatureIncrementOnFallback = 0.2;
  int temperatureFallbackCount = 5;
  int sampleLength = 224;
  int topK = 5;
  bool usePrefillPrompt = true;
  bool usePrefillCache = true;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<double> maxInitialTimestamp;
  std::optional<int> maxWindowSeek;
  QList<double> clipTimestamps;
  double windowClipTime = 1.0;
  std::optional<QList<int>> promptTokens;
  std::optional<QList<int>> prefixTokens;
  bool suppressBlank = false;
  QList<int> suppressTokens;
  double compressionRatioThreshold = 2.4;
  double logProbThreshold = -1.0;
  double firstTokenLogProbThreshold = -1.5;
  double noSpeechThreshold = 0.6;
  // Unset: the engine's own choice.
  std::optional<int> concurrentWorkerCount;

  bool operator==(const WhisperDecodingOptions&) const = default;
};

// A loaded whisper-family model. Calls may come from any thread, return at once and never run
// the model on the caller's thread; the future may finish on any thread. Dropping the last
// reference unloads the model without blocking; a call in flight keeps its own reference.
class WhisperRecognizer {
 public:
  virtual ~WhisperRecognizer() = default;

  // Transcribes 16 kHz mono samples; the texts of the recogniser's results, in order.
  virtual QFuture<Result<QStringList>> transcribe(const std::vector<float>& samples,
                                                  const WhisperDecodingOptions& options) = 0;
};

}  // namespace wendril
