/*
 * Runs Whisper models through the speech engine host. Creating a recognizer first loads the model
 * through a slot, so a failed load ends the creation future with an error and no recognizer is
 * handed out. The recognizer keeps that slot, and its transcriptions go through the slot's client,
 * window by window.
 */
#include "platform/linux/HostWhisperEngine.h"

#include <QThread>
#include <algorithm>

#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostEngineSlot.h"
#include "platform/linux/HostTranscription.h"

namespace wendril {

namespace {

// The toolkit's Whisper reads at most 30 s of audio a call.
constexpr double kWindowSeconds = 28.0;

class HostWhisperRecognizer final : public WhisperRecognizer {
 public:
  explicit HostWhisperRecognizer(std::shared_ptr<HostEngineSlot> slot) : slot(std::move(slot)) {}

  QFuture<Result<QStringList>> transcribe(const std::vector<float>& samples,
                                          const WhisperDecodingOptions& options) override {
    TranscribeOptions decoding;
    // No language: the model finds it (multilingual models), or it is English.
    decoding.language = options.language.value_or(QString());
    decoding.task = options.task == WhisperTask::translate ? QStringLiteral("translate") : QStringLiteral("transcribe");
    // Slot, samples and options are captured by value, so the work depends on neither the caller's
    // buffer nor this recognizer staying alive.
    return onClientThread<QStringList>(slot->client(), [slot = slot, samples, decoding](const auto&, auto done) {
      transcribeInWindows(slot, samples, kWindowSeconds, decoding, std::move(done));
    });
  }

 private:
  std::shared_ptr<HostEngineSlot> slot;
};

}  // namespace

// Half the ideal thread count, held to 1 through 4: 1 gives 0 and is raised to 1, 6 gives 3, 16
// gives 8 and is cut to 4.
HostWhisperEngine::HostWhisperEngine(std::shared_ptr<EngineHostClient> speechHost)
    : numThreads(std::clamp(QThread::idealThreadCount() / 2, 1, 4)), speechHost(std::move(speechHost)) {}

QFuture<Result<std::shared_ptr<WhisperRecognizer>>> HostWhisperEngine::createRecognizer(
    const WhisperModelFiles& files) {
  RecognizerConfig config = RecognizerConfig::whisper(files.encoder, files.decoder, files.tokens);
  config.numThreads = numThreads;
  return onClientThread<std::shared_ptr<WhisperRecognizer>>(speechHost, [config](const auto& client, auto done) {
    auto slot = std::make_shared<HostEngineSlot>(
        client, [config](EngineHostClient& host) { return host.loadRecognizer(config); });
    slot->withHandle([slot, done](EngineResult<EngineHandle> handle) {
      if (!handle.ok()) {
        done(engineDomainError(handle.error()));
        return;
      }
      // The handle only proves that the model loaded; the recognizer gets the slot instead.
      done(std::shared_ptr<WhisperRecognizer>(std::make_shared<HostWhisperRecognizer>(slot)));
    });
  });
}

}  // namespace wendril
