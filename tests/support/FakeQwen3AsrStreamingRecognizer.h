#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/Qwen3AsrStreamingRecognizer.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Answers feed and finish from scripted replies (held calls wait for the test). Logs
// "qwen3stream.feed", "qwen3stream.finish" and "qwen3stream.reset".
class FakeQwen3AsrStreamingRecognizer final : public Qwen3AsrStreamingRecognizer {
 public:
  explicit FakeQwen3AsrStreamingRecognizer(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>())
      : log(std::move(log)) {
    feedReplies.setAutomatic([] { return Result<std::optional<QString>>(std::nullopt); });
    finishReplies.setAutomatic([] { return Result<QString>(QString()); });
  }

  QFuture<Result<std::optional<QString>>> feed(const std::vector<float>& samples) override {
    // Kept before it is logged: a test that saw the call logged finds its samples.
    {
      std::lock_guard lock(mutex);
      fed.push_back(samples);
    }
    log->record(QStringLiteral("qwen3stream.feed"));
    return feedReplies.next();
  }
  QFuture<Result<QString>> finish() override {
    log->record(QStringLiteral("qwen3stream.finish"));
    return finishReplies.next();
  }
  QFuture<void> reset() override {
    log->record(QStringLiteral("qwen3stream.reset"));
    return QtFuture::makeReadyFuture();
  }

  std::vector<std::vector<float>> fedChunks() const {
    std::lock_guard lock(mutex);
    return fed;
  }

  ScriptedReplies<std::optional<QString>> feedReplies;
  ScriptedReplies<QString> finishReplies;
  std::shared_ptr<EngineCallLog> log;

 private:
  mutable std::mutex mutex;
  std::vector<std::vector<float>> fed;
};

}  // namespace wendril::test
