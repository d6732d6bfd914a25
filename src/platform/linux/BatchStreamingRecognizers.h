#pragma once

#include <functional>
#include <memory>

#include "platform/ParakeetRecognizer.h"
#include "platform/Qwen3AsrRecognizer.h"
#include "platform/Qwen3AsrStreamingRecognizer.h"
#include "platform/SlidingWindowRecognizer.h"
#include "platform/linux/BatchAudioStream.h"

namespace wendril {

// Qwen3-ASR streaming over its batch recogniser: the open stretch of audio is transcribed again
// after at least `chunkSeconds` of new audio once there is `minimumAudioSeconds`, when the
// recogniser has rested three times as long as its last pass took; stretches longer than
// `maximumAudioSeconds` are cut off at a pause and kept as final text. The finish transcribes only
// what the latest interim did not cover. `now` (seconds, monotonic) is for tests.
class BatchQwen3AsrStreamingRecognizer final : public Qwen3AsrStreamingRecognizer {
 public:
  BatchQwen3AsrStreamingRecognizer(std::shared_ptr<Qwen3AsrRecognizer> recognizer,
                                   const Qwen3AsrStreamingConfiguration& configuration, int maxGeneratedTokens = 512,
                                   std::function<double()> now = {});

  QFuture<Result<std::optional<QString>>> feed(const std::vector<float>& samples) override;
  QFuture<Result<QString>> finish() override;
  QFuture<void> reset() override;

 private:
  std::shared_ptr<BatchAudioStream> stream;
};

// The sliding-window recogniser over the batch Parakeet recogniser: audio is transcribed while it
// comes, in windows of `chunkSeconds` plus the right context, each cut at the quietest moment
// within the two contexts of its end, so at the finish only the last window is left to do.
class BatchSlidingWindowRecognizer final : public SlidingWindowRecognizer {
 public:
  using MakeRecognizer = std::function<QFuture<Result<std::shared_ptr<ParakeetRecognizer>>>()>;

  BatchSlidingWindowRecognizer(MakeRecognizer makeRecognizer, const SlidingWindowConfiguration& configuration);

  QFuture<Result<void>> start(SpeechAudioSource source) override;
  QFuture<Result<void>> streamAudio(const std::vector<float>& samples) override;
  QFuture<Result<QString>> finish() override;
  QFuture<void> cancel() override;
  QFuture<void> cleanup() override;

 private:
  struct State;
  MakeRecognizer makeRecognizer;
  BatchAudioStream::Settings settings;
  std::shared_ptr<State> state;
};

}  // namespace wendril
