#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/SlidingWindowRecognizer.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Answers start, streamAudio and finish from scripted replies (held calls wait for the test).
// Logs "sliding.start", "sliding.stream", "sliding.finish", "sliding.cancel", "sliding.cleanup".
class FakeSlidingWindowRecognizer final : public SlidingWindowRecognizer {
 public:
  explicit FakeSlidingWindowRecognizer(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {
    startReplies.setAutomatic([] { return Result<void>(); });
    streamReplies.setAutomatic([] { return Result<void>(); });
    finishReplies.setAutomatic([] { return Result<QString>(QString()); });
  }

  QFuture<Result<void>> start(SpeechAudioSource) override {
    log->record(QStringLiteral("sliding.start"));
    return startReplies.next();
  }
  QFuture<Result<void>> streamAudio(const std::vector<float>& samples) override {
    // Kept before it is logged: a test that saw the call logged finds its samples.
    {
      std::lock_guard lock(mutex);
      streamed.push_back(samples);
    }
    log->record(QStringLiteral("sliding.stream"));
    return streamReplies.next();
  }
  QFuture<Result<QString>> finish() override {
    log->record(QStringLiteral("sliding.finish"));
    return finishReplies.next();
  }
  QFuture<void> cancel() override {
    log->record(QStringLiteral("sliding.cancel"));
    return QtFuture::makeReadyFuture();
  }
  QFuture<void> cleanup() override {
    log->record(QStringLiteral("sliding.cleanup"));
    return QtFuture::makeReadyFuture();
  }

  std::vector<std::vector<float>> streamedChunks() const {
    std::lock_guard lock(mutex);
    return streamed;
  }

  ScriptedReplies<void> startReplies;
  ScriptedReplies<void> streamReplies;
  ScriptedReplies<QString> finishReplies;

 private:
  std::shared_ptr<EngineCallLog> log;
  mutable std::mutex mutex;
  std::vector<std::vector<float>> streamed;
};

}  // namespace wendril::test
