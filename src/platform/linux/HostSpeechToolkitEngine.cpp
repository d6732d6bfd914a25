/*
 * Loads speech recognition models in a separate host and transcribes audio with them. Both model
 * families go through `loadInto`, which puts a recognizer configuration into an engine slot, waits
 * for its handle and only then wraps the slot in the object the caller gets. Parakeet takes two
 * steps, models first and then a recognizer over them, while Qwen3-ASR returns its recognizer
 * directly. Transcription in both cases runs through `transcribeInWindows`, and they differ in
 * window length, decoding options and how the texts are joined.
 */
#include "platform/linux/HostSpeechToolkitEngine.h"

#include <QThread>
#include <algorithm>

#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostEngineSlot.h"
#include "platform/linux/HostTranscription.h"

namespace wendril {

namespace {

// Qwen3-ASR's decoder holds about 30 s of audio; Parakeet takes a whole dictation at once.
constexpr double kQwen3WindowSeconds = 28.0;

// Carries the slot behind the opaque `ParakeetModels` interface; `createParakeetRecognizer` casts
// back to this type to reach it.
class HostParakeetModels final : public ParakeetModels {
 public:
  explicit HostParakeetModels(std::shared_ptr<HostEngineSlot> slot) : slot(std::move(slot)) {}
  const std::shared_ptr<HostEngineSlot> slot;
};

// Shares the models instead of loading its own, so several recognizers can be made from one load.
class HostParakeetRecognizer final : public ParakeetRecognizer {
 public:
  explicit HostParakeetRecognizer(std::shared_ptr<HostParakeetModels> models) : models(std::move(models)) {}

  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, SpeechAudioSource) override {
    return onClientThread<QString>(models->slot->client(), [slot = models->slot, samples](const auto&, auto done) {
      // A window length of 0 sends the whole buffer as one piece, so the join below has at most
      // one text to return; empty audio gives an empty string.
      transcribeInWindows(slot, samples, 0, {}, [done](Result<QStringList> texts) {
        done(texts.ok() ? Result<QString>(texts.value().join(QString())) : Result<QString>(texts.error()));
      });
    });
  }

 private:
  std::shared_ptr<HostParakeetModels> models;
};

class HostQwen3AsrRecognizer final : public Qwen3AsrRecognizer {
 public:
  explicit HostQwen3AsrRecognizer(std::shared_ptr<HostEngineSlot> slot) : slot(std::move(slot)) {}

  QFuture<Result<QString>> transcribe(const std::vector<float>& samples, const std::optional<QString>&,
                                      int maxGeneratedTokens) override {
    TranscribeOptions decoding;
    // Zero or a negative limit leaves the default of `TranscribeOptions` in place.
    if (maxGeneratedTokens > 0) decoding.maxNewTokens = maxGeneratedTokens;
    return onClientThread<QString>(slot->client(), [slot = slot, samples, decoding](const auto&, auto done) {
      transcribeInWindows(slot, samples, kQwen3WindowSeconds, decoding, [done](Result<QStringList> texts) {
        if (!texts.ok()) {
          done(texts.error());
          return;
        }
        // Each window is decoded separately, so the seams need tidying: texts " Hello ", "" and
        // "world" become "Hello world". Skipping blank windows avoids double spaces.
        QStringList parts;
        for (const QString& text : texts.value()) {
          if (!text.trimmed().isEmpty()) parts.append(text.trimmed());
        }
        done(parts.join(QLatin1Char(' ')));
      });
    });
  }

 private:
  std::shared_ptr<HostEngineSlot> slot;
};

// `Made` must derive from `Interface` and be constructible from a slot. `loaded` is optional and
// runs only after a successful load, just before the result is delivered.
template <typename Interface, typename Made>
QFuture<Result<std::shared_ptr<Interface>>> loadInto(const std::shared_ptr<EngineHostClient>& client,
                                                     RecognizerConfig config, std::function<void()> loaded = {}) {
  return onClientThread<std::shared_ptr<Interface>>(client, [config, loaded](const auto& client, auto done) {
    // The slot's loader captures the configuration by value, so it does not depend on this call's
    // locals.
    auto slot = std::make_shared<HostEngineSlot>(
        client, [config](EngineHostClient& host) { return host.loadRecognizer(config); });
    slot->withHandle([slot, done, loaded](EngineResult<EngineHandle> handle) {
      if (!handle.ok()) {
        done(engineDomainError(handle.error()));
        return;
      }
      if (loaded) loaded();
      done(std::shared_ptr<Interface>(std::make_shared<Made>(slot)));
    });
  });
}

}  // namespace

// Takes half of the machine's ideal thread count, kept between 1 and 4: 1 core gives 0 and is
// raised to 1, 6 give 3, and 16 give 8, cut to 4. The value is read at each load, so changing
// `numThreads` affects only later loads.
HostSpeechToolkitEngine::HostSpeechToolkitEngine(std::shared_ptr<EngineHostClient> speechHost)
    : numThreads(std::clamp(QThread::idealThreadCount() / 2, 1, 4)), speechHost(std::move(speechHost)) {}

bool HostSpeechToolkitEngine::supportsQwen3Asr() const { return true; }

QFuture<Result<std::shared_ptr<ParakeetModels>>> HostSpeechToolkitEngine::loadParakeetModels(
    const ParakeetModelFiles& files, ProgressHandler progress) {
  RecognizerConfig config = RecognizerConfig::transducer(files.encoder, files.decoder, files.joiner, files.tokens);
  config.numThreads = numThreads;
  // The files are on disk already: there is only the load, reported whole when it is done.
  return loadInto<ParakeetModels, HostParakeetModels>(speechHost, config, [progress] {
    if (progress) progress(1.0);
  });
}

QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> HostSpeechToolkitEngine::createParakeetRecognizer(
    std::shared_ptr<ParakeetModels> models) {
  // The cast gives null both for models of another engine and for a null pointer, so both end in
  // the error below rather than in a crash.
  auto ours = std::dynamic_pointer_cast<HostParakeetModels>(models);
  return onClientThread<std::shared_ptr<ParakeetRecognizer>>(speechHost, [ours](const auto&, auto done) {
    if (!ours) {
      done(DomainError(QString::fromLatin1(engineHostErrorDomain), int(EngineErrorCode::badRequest) + 1,
                       QStringLiteral("These Parakeet models were not loaded by this speech engine.")));
      return;
    }
    done(std::shared_ptr<ParakeetRecognizer>(std::make_shared<HostParakeetRecognizer>(ours)));
  });
}

QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> HostSpeechToolkitEngine::loadQwen3Asr(
    const Qwen3AsrModelFiles& files) {
  RecognizerConfig config =
      RecognizerConfig::qwen3(files.convFrontend, files.encoder, files.decoder, files.tokenizerFolder);
  config.numThreads = numThreads;
  return loadInto<Qwen3AsrRecognizer, HostQwen3AsrRecognizer>(speechHost, config);
}

}  // namespace wendril
