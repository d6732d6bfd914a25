/*
 * Stands in for the streaming speech engine in tests. A factory call builds a fresh fake around
 * the shared log, stores it in the matching `last` field and hands the same object to the caller,
 * so a test can steer the fake that the session is using. Sortformer loads take their answer from
 * scripted replies instead.
 */
#pragma once

#include <memory>
#include <mutex>

#include "platform/StreamingSpeechEngine.h"
#include "support/FakeEngineCalls.h"
#include "support/FakeQwen3AsrStreamingRecognizer.h"
#include "support/FakeSlidingWindowRecognizer.h"
#include "support/FakeStreamingDiarizer.h"

namespace wendril::test {

class FakeSortformerModels final : public SortformerModels {};

// Makes fresh fakes and keeps the last of each kind. Model loads answer from scripted replies
// (a fresh model set by default). Logs "sortformer.load" and "diarizer.make".
class FakeStreamingSpeechEngine final : public StreamingSpeechEngine {
 public:
  // Without an argument the engine gets a log of its own; pass in a shared one to see its calls in
  // order with those of other fakes.
  explicit FakeStreamingSpeechEngine(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>())
      : log(std::move(log)) {
    // The lambda builds a new model set on each run, so default loads do not share one.
    sortformerLoadReplies.setAutomatic(
        [] { return Result<std::shared_ptr<SortformerModels>>(std::make_shared<FakeSortformerModels>()); });
  }

  std::shared_ptr<SlidingWindowRecognizer> makeSlidingWindowRecognizer(
      std::shared_ptr<ParakeetModels>, const SlidingWindowConfiguration& configuration) override {
    auto recognizer = std::make_shared<FakeSlidingWindowRecognizer>(log);
    std::lock_guard lock(mutex);
    lastSlidingConfiguration = configuration;
    lastSliding = recognizer;
    // The hook runs with the mutex held, and `lastSliding` already points to this fake. It must
    // not make another recognizer on this engine, since a std::mutex cannot be locked twice by one
    // thread.
    if (configureSliding) configureSliding(*recognizer);
    return recognizer;
  }
  std::shared_ptr<Qwen3AsrStreamingRecognizer> makeQwen3AsrStreamingRecognizer(
      std::shared_ptr<Qwen3AsrRecognizer>, const Qwen3AsrStreamingConfiguration& configuration) override {
    auto recognizer = std::make_shared<FakeQwen3AsrStreamingRecognizer>(log);
    std::lock_guard lock(mutex);
    lastQwenConfiguration = configuration;
    lastQwen = recognizer;
    return recognizer;
  }
  QFuture<Result<std::shared_ptr<SortformerModels>>> loadSortformerModels() override {
    // Logged before the reply is taken, so the call shows even while its future is still pending.
    log->record(QStringLiteral("sortformer.load"));
    return sortformerLoadReplies.next();
  }
  QFuture<Result<std::shared_ptr<StreamingDiarizer>>> makeStreamingDiarizer(
      std::shared_ptr<SortformerModels>) override {
    log->record(QStringLiteral("diarizer.make"));
    auto diarizer = std::make_shared<FakeStreamingDiarizer>(log);
    if (configureDiarizer) configureDiarizer(*diarizer);
    std::lock_guard lock(mutex);
    lastDiarizer = diarizer;
    // The future is already finished, so making a diarizer cannot be held back as a model load
    // can.
    return QtFuture::makeReadyFuture(Result<std::shared_ptr<StreamingDiarizer>>(diarizer));
  }

  std::shared_ptr<EngineCallLog> log;
  ScriptedReplies<std::shared_ptr<SortformerModels>> sortformerLoadReplies;
  // Runs on every new sliding-window fake before the session starts it.
  std::function<void(FakeSlidingWindowRecognizer&)> configureSliding;
  // Runs on every new diarizer before it is handed out.
  std::function<void(FakeStreamingDiarizer&)> configureDiarizer;

  // Null until the first one is made. The strong pointer keeps that fake alive after the session
  // lets go of it, until the next one replaces it.
  std::shared_ptr<FakeSlidingWindowRecognizer> lastSliding;
  std::shared_ptr<FakeQwen3AsrStreamingRecognizer> lastQwen;
  std::shared_ptr<FakeStreamingDiarizer> lastDiarizer;
  SlidingWindowConfiguration lastSlidingConfiguration;
  Qwen3AsrStreamingConfiguration lastQwenConfiguration;

 private:
  std::mutex mutex;
};

}  // namespace wendril::test
