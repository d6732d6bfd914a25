/*
 * A speech toolkit engine for tests that records what is called and when the objects it gave out
 * are destroyed. By default the engine and the models and recognizers it makes share one log, so a
 * test can check the order across them, for example that a recognizer is released before its
 * models. Replies can be scripted on the engine for loading and on each recognizer for its text.
 */
#pragma once

#include <QList>
#include <memory>
#include <mutex>

#include "platform/SpeechToolkitEngine.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Logs "parakeet.models.release" when released.
class FakeParakeetModels final : public ParakeetModels {
 public:
  explicit FakeParakeetModels(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}
  // Writes through the object's own share of the log, so it still works after the engine is gone;
  // log must not be null.
  ~FakeParakeetModels() override { log->record(QStringLiteral("parakeet.models.release")); }

 private:
  std::shared_ptr<EngineCallLog> log;
};

// Logs "parakeet.transcribe" and "parakeet.release".
class FakeParakeetRecognizer final : public ParakeetRecognizer {
 public:
  explicit FakeParakeetRecognizer(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}
  ~FakeParakeetRecognizer() override { log->record(QStringLiteral("parakeet.release")); }

  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, SpeechAudioSource source) override;

  // Belongs to this one recognizer, so replies scripted here do not carry over to the next one the
  // engine makes.
  ScriptedReplies<QString> replies;

 private:
  std::shared_ptr<EngineCallLog> log;
};

// Logs "qwen3.transcribe" and "qwen3.release".
class FakeQwen3AsrRecognizer final : public Qwen3AsrRecognizer {
 public:
  explicit FakeQwen3AsrRecognizer(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}
  ~FakeQwen3AsrRecognizer() override { log->record(QStringLiteral("qwen3.release")); }

  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, const std::optional<QString>& language,
                                      int maxGeneratedTokens) override;

  ScriptedReplies<QString> replies;
  // Token limit of the latest transcribe() call, overwritten by each; 0 before the first.
  int lastMaxGeneratedTokens = 0;

 private:
  std::shared_ptr<EngineCallLog> log;
};

// Loads succeed at once with fresh fakes unless a reply is scripted or calls are held. Logs
// "parakeet.load", "parakeet.create" and "qwen3.load"; a Parakeet load first reports the
// fractions in `parakeetLoadProgress`, from the calling thread.
class FakeSpeechToolkitEngine final : public SpeechToolkitEngine {
 public:
  explicit FakeSpeechToolkitEngine(bool qwen3AsrSupported = true,
                                   std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>());

  bool supportsQwen3Asr() const override { return qwen3AsrSupported; }
  QFuture<Result<std::shared_ptr<ParakeetModels>>> loadParakeetModels(const ParakeetModelFiles& files,
                                                                      ProgressHandler progress) override;
  QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> createParakeetRecognizer(
      std::shared_ptr<ParakeetModels> models) override;
  QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> loadQwen3Asr(const Qwen3AsrModelFiles& files) override;

  std::shared_ptr<FakeParakeetRecognizer> lastParakeet() const;
  std::shared_ptr<FakeQwen3AsrRecognizer> lastQwen3Asr() const;

  // Only reported by supportsQwen3Asr(); loadQwen3Asr() does not consult it and answers either
  // way.
  bool qwen3AsrSupported;
  std::shared_ptr<EngineCallLog> log;
  QList<double> parakeetLoadProgress;
  ScriptedReplies<std::shared_ptr<ParakeetModels>> parakeetLoadReplies;
  ScriptedReplies<std::shared_ptr<ParakeetRecognizer>> parakeetCreateReplies;
  ScriptedReplies<std::shared_ptr<Qwen3AsrRecognizer>> qwen3LoadReplies;

 private:
  mutable std::mutex mutex;
  // Weak, because an owning pointer here would hold back the release entry until the next
  // automatic create or the engine's end. A test that keeps the result of lastParakeet() delays
  // that entry the same way.
  std::weak_ptr<FakeParakeetRecognizer> parakeet;
  std::weak_ptr<FakeQwen3AsrRecognizer> qwen3;
};

}  // namespace wendril::test
