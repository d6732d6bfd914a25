#pragma once

#include <QFuture>
#include <memory>

#include "platform/ParakeetModels.h"
#include "platform/Qwen3AsrRecognizer.h"
#include "platform/Qwen3AsrStreamingRecognizer.h"
#include "platform/Result.h"
#include "platform/SlidingWindowRecognizer.h"
#include "platform/SortformerModels.h"
#include "platform/StreamingDiarizer.h"

namespace wendril {

// The speech toolkit's streaming side: recognisers fed while the user speaks and the streaming
// diarizer. Calls may come from any thread and return at once; the futures may finish on any
// thread.
class StreamingSpeechEngine {
 public:
  virtual ~StreamingSpeechEngine() = default;

  // A new sliding-window recogniser over the loaded Parakeet models; started separately.
  virtual std::shared_ptr<SlidingWindowRecognizer> makeSlidingWindowRecognizer(
      std::shared_ptr<ParakeetModels> models, const SlidingWindowConfiguration& configuration) = 0;
  // A new Qwen3-ASR streaming recogniser over the loaded batch recogniser, ready to feed.
  virtual std::shared_ptr<Qwen3AsrStreamingRecognizer> makeQwen3AsrStreamingRecognizer(
      std::shared_ptr<Qwen3AsrRecognizer> recognizer, const Qwen3AsrStreamingConfiguration& configuration) = 0;
  // Loads the diarizer's model set, downloading it into the toolkit's own cache when absent.
  virtual QFuture<Result<std::shared_ptr<SortformerModels>>> loadSortformerModels() = 0;
  // A new diarizer over a loaded model set, ready to feed.
  virtual QFuture<Result<std::shared_ptr<StreamingDiarizer>>> makeStreamingDiarizer(
      std::shared_ptr<SortformerModels> models) = 0;
};

}  // namespace wendril
