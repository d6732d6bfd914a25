/*
 * Supplies speech models and recognizers whose answers a test scripts; model files and audio are
 * ignored. The constructor installs the default replies: each builds a new fake around the
 * engine's log, and the recognizer ones remember it weakly for lastParakeet() and lastQwen3Asr().
 * Calls are logged before their reply is taken, so a held or failing call shows up in the log too.
 */
#include "support/FakeSpeechToolkitEngine.h"

namespace wendril::test {

QFuture<Result<QString>> FakeParakeetRecognizer::transcribe(const std::vector<float>&, SpeechAudioSource) {
  log->record(QStringLiteral("parakeet.transcribe"));
  return replies.next();
}

QFuture<Result<QString>> FakeQwen3AsrRecognizer::transcribe(const std::vector<float>&, const std::optional<QString>&,
                                                            int maxGeneratedTokens) {
  lastMaxGeneratedTokens = maxGeneratedTokens;
  log->record(QStringLiteral("qwen3.transcribe"));
  return replies.next();
}

FakeSpeechToolkitEngine::FakeSpeechToolkitEngine(bool qwen3AsrSupported, std::shared_ptr<EngineCallLog> logIn)
    : qwen3AsrSupported(qwen3AsrSupported), log(std::move(logIn)) {
  // The lambdas capture this, so they are tied to this engine object and read its log when they
  // run, not now.
  parakeetLoadReplies.setAutomatic([this]() -> Result<std::shared_ptr<ParakeetModels>> {
    return std::shared_ptr<ParakeetModels>(std::make_shared<FakeParakeetModels>(log));
  });
  parakeetCreateReplies.setAutomatic([this]() -> Result<std::shared_ptr<ParakeetRecognizer>> {
    auto recognizer = std::make_shared<FakeParakeetRecognizer>(log);
    // Guards the pointer against lastParakeet() running on another thread.
    std::lock_guard lock(mutex);
    parakeet = recognizer;
    return std::shared_ptr<ParakeetRecognizer>(recognizer);
  });
  qwen3LoadReplies.setAutomatic([this]() -> Result<std::shared_ptr<Qwen3AsrRecognizer>> {
    auto recognizer = std::make_shared<FakeQwen3AsrRecognizer>(log);
    std::lock_guard lock(mutex);
    qwen3 = recognizer;
    return std::shared_ptr<Qwen3AsrRecognizer>(recognizer);
  });
}

QFuture<Result<std::shared_ptr<ParakeetModels>>> FakeSpeechToolkitEngine::loadParakeetModels(const ParakeetModelFiles&,
                                                                                             ProgressHandler progress) {
  log->record(QStringLiteral("parakeet.load"));
  QFuture<Result<std::shared_ptr<ParakeetModels>>> reply = parakeetLoadReplies.next();
  // A reply still pending is returned as it is, without progress reports. With a finished reply
  // and the fractions 0.5 and 1.0, the handler is called twice here; a finished failure reports
  // them too.
  if (!progress || parakeetLoadProgress.isEmpty() || !reply.isFinished()) return reply;
  for (double fraction : parakeetLoadProgress) progress(fraction);
  // A real engine answers after its progress reports have reached the main thread; answering
  // through the main thread's queue keeps that order instead of racing it.
  return finishOnMainThread(reply);
}

QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> FakeSpeechToolkitEngine::createParakeetRecognizer(
    std::shared_ptr<ParakeetModels>) {
  log->record(QStringLiteral("parakeet.create"));
  return parakeetCreateReplies.next();
}

QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> FakeSpeechToolkitEngine::loadQwen3Asr(const Qwen3AsrModelFiles&) {
  log->record(QStringLiteral("qwen3.load"));
  return qwen3LoadReplies.next();
}

std::shared_ptr<FakeParakeetRecognizer> FakeSpeechToolkitEngine::lastParakeet() const {
  std::lock_guard lock(mutex);
  // Null before the automatic reply has made a recognizer, and again once nothing owns that
  // recognizer any more.
  return parakeet.lock();
}

std::shared_ptr<FakeQwen3AsrRecognizer> FakeSpeechToolkitEngine::lastQwen3Asr() const {
  std::lock_guard lock(mutex);
  return qwen3.lock();
}

}  // namespace wendril::test
