/*
 * Records what the code under test asks of Whisper and answers from scripted replies. Both fakes
 * copy the arguments under their mutex, log the call, then draw a reply; the getters return
 * copies, so a test can read them while calls go on.
 */
#include "support/FakeWhisperEngine.h"

namespace wendril::test {

QFuture<Result<QStringList>> FakeWhisperRecognizer::transcribe(const std::vector<float>& samplesIn,
                                                               const WhisperDecodingOptions& optionsIn) {
  {
    std::lock_guard lock(mutex);
    samples.append(samplesIn);
    options.append(optionsIn);
  }
  log->record(QStringLiteral("whisper.transcribe"));
  return replies.next();
}

QList<WhisperDecodingOptions> FakeWhisperRecognizer::optionsSeen() const {
  std::lock_guard lock(mutex);
  return options;
}

QList<std::vector<float>> FakeWhisperRecognizer::samplesSeen() const {
  std::lock_guard lock(mutex);
  return samples;
}

FakeWhisperEngine::FakeWhisperEngine(std::shared_ptr<EngineCallLog> logIn) : log(std::move(logIn)) {
  createReplies.setAutomatic([this]() -> Result<std::shared_ptr<WhisperRecognizer>> {
    auto recognizer = std::make_shared<FakeWhisperRecognizer>(log);
    std::lock_guard lock(mutex);
    // Held weakly, so "whisper.release" is logged when the last real user lets go, not when this
    // engine does.
    last = recognizer;
    return std::shared_ptr<WhisperRecognizer>(recognizer);
  });
}

QFuture<Result<std::shared_ptr<WhisperRecognizer>>> FakeWhisperEngine::createRecognizer(
    const WhisperModelFiles& filesIn) {
  {
    // The scope ends before the reply is drawn, because the automatic reply locks this same mutex.
    std::lock_guard lock(mutex);
    files.append(filesIn);
  }
  log->record(QStringLiteral("whisper.create"));
  return createReplies.next();
}

std::shared_ptr<FakeWhisperRecognizer> FakeWhisperEngine::lastRecognizer() const {
  std::lock_guard lock(mutex);
  return last.lock();
}

QList<WhisperModelFiles> FakeWhisperEngine::filesSeen() const {
  std::lock_guard lock(mutex);
  return files;
}

}  // namespace wendril::test
