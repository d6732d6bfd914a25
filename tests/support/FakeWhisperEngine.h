#pragma once

#include <QList>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WhisperEngine.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Records every transcription; replies come from `replies` (waiting for the test when none is
// scripted). Logs "whisper.transcribe" and, when released, "whisper.release".
class FakeWhisperRecognizer final : public WhisperRecognizer {
 public:
  explicit FakeWhisperRecognizer(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}
  ~FakeWhisperRecognizer() override { log->record(QStringLiteral("whisper.release")); }

  QFuture<Result<QStringList>> transcribe(const std::vector<float>& samples,
                                          const WhisperDecodingOptions& options) override;

  QList<WhisperDecodingOptions> optionsSeen() const;
  QList<std::vector<float>> samplesSeen() const;

  ScriptedReplies<QStringList> replies;

 private:
  std::shared_ptr<EngineCallLog> log;
  mutable std::mutex mutex;
  QList<WhisperDecodingOptions> options;
  QList<std::vector<float>> samples;
};

// Makes a FakeWhisperRecognizer for every create unless a reply is scripted or calls are held.
// Logs "whisper.create".
class FakeWhisperEngine final : public WhisperEngine {
 public:
  explicit FakeWhisperEngine(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>());

  QFuture<Result<std::shared_ptr<WhisperRecognizer>>> createRecognizer(const WhisperModelFiles& files) override;

  // The last recogniser made, while something else still holds it.
  std::shared_ptr<FakeWhisperRecognizer> lastRecognizer() const;
  QList<WhisperModelFiles> filesSeen() const;

  std::shared_ptr<EngineCallLog> log;
  ScriptedReplies<std::shared_ptr<WhisperRecognizer>> createReplies;

 private:
  mutable std::mutex mutex;
  QList<WhisperModelFiles> files;
  std::weak_ptr<FakeWhisperRecognizer> last;
};

}  // namespace wendril::test
