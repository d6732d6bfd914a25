#include "speech/ModelManager.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QPointer>

#include "core/MainThread.h"
#include "speech/SpeechModelStore.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

DomainError managerError(int code, const QString& message) {
  return {QString::fromLatin1(ModelManager::errorDomain), code, message};
}

DomainError missingVariant(const SpeechModelDescriptor& row) {
  return managerError(500, QStringLiteral("Missing speech toolkit variant for ") + row.name);
}

constexpr int qwen3AsrMaxGeneratedTokens = 512;

}  // namespace

ModelManager::ModelManager(WhisperEngine& whisperEngine, SpeechToolkitEngine& toolkitEngine, ModelHubClient& hub,
                           QString modelName, ModelLoadOverride modelLoadOverride,
                           LoadRetryDelayOverride loadRetryDelayOverride, QObject* parent)
    : QObject(parent),
      whisperEngine(whisperEngine),
      toolkitEngine(toolkitEngine),
      hub(hub),
      modelLoadOverride(std::move(modelLoadOverride)),
      loadRetryDelayOverride(std::move(loadRetryDelayOverride)),
      currentModelName(std::move(modelName)) {
  // What the engine can run decides which rows the catalogue offers, for everyone.
  SpeechModelDescriptor::setQwen3AsrSupported(toolkitEngine.supportsQwen3Asr());
  availableModelRows = SpeechModelDescriptor::rowsInUse();
}

ModelManager::~ModelManager() {
  if (loadCancellation) loadCancellation->cancel();
  releaseOnEngineQueue({std::move(whisperPipeline), std::move(toolkitAsrModels), std::move(toolkitAsrManager),
                        std::move(qwen3AsrManagerStorage)});
}

void ModelManager::setDownloadProgress(std::optional<double> fraction) {
  if (currentDownloadProgress == fraction) return;
  currentDownloadProgress = fraction;
  emit downloadProgressChanged();
  emit changed();
}

void ModelManager::setState(ModelManagerState state) {
  if (currentState == state) return;
  currentState = state;
  emit stateChanged();
  emit changed();
}

void ModelManager::setError(std::optional<DomainError> error) {
  if (!error && !currentError) return;
  currentError = std::move(error);
  emit errorChanged();
  emit changed();
}

void ModelManager::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

template <typename T, typename Call>
QCoro::Task<Result<T>> ModelManager::callEngine(Call call) {
  QFuture<QFuture<Result<T>>> submitted = engineQueue.submit(std::move(call));
  QFuture<Result<T>> reply = co_await submitted;
  co_return co_await reply;
}

// MARK: Loading

QCoro::Task<> ModelManager::loadModel(std::optional<QString> name) {
  Q_ASSERT(isMainThread());
  const QString requested = name.value_or(currentModelName);
  if (!SpeechModelDescriptor::descriptor(requested)) {
    // Under a running load this would flip the state away from `loading` and let a second
    // load start beside it; the request is dropped instead.
    if (!loadRunning) {
      setError(managerError(404, QStringLiteral("Unknown speech model ") + requested));
      setState(ModelManagerState::error);
    }
    co_return;
  }
  if (loadRunning) {
    // The latest request wins; asking again for the row being loaded drops an earlier one.
    if (requested == currentModelName) {
      pendingModelName.reset();
    } else {
      pendingModelName = requested;
    }
    co_await qCoro(this, &ModelManager::loadSettled);
    co_return;
  }

  QPointer<ModelManager> self(this);
  loadRunning = true;
  std::optional<QString> next = requested;
  while (next) {
    co_await loadRow(*next);
    if (!self) co_return;
    next = std::exchange(pendingModelName, std::nullopt);
  }
  loadRunning = false;
  emit loadSettled();
}

QCoro::Task<> ModelManager::loadRow(QString name) {
  QPointer<ModelManager> self(this);
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(name);
  if (!row) {
    setError(managerError(404, QStringLiteral("Unknown speech model ") + name));
    setState(ModelManagerState::error);
    co_return;
  }
  if (currentState == ModelManagerState::ready) {
    if (name == currentModelName) co_return;
    unloadModel();
    setState(ModelManagerState::idle);
  }
  currentModelName = name;
  setState(ModelManagerState::loading);
  setError(std::nullopt);
  log(QStringLiteral("Loading speech model ") + name + QLatin1Char('.'));

  const quint64 generation = ++loadGeneration;
  loadCancellation = std::make_shared<CancellationToken>();
  const auto stale = [&] { return !self || generation != loadGeneration; };

  Result<LoadedEngines> outcome = co_await backendLoad(*row);
  if (stale()) {
    if (self && outcome.ok()) releaseOnEngineQueue(std::move(outcome.value()));
    co_return;
  }
  if (!outcome.ok() && isTimeout(outcome.error())) {
    log(QStringLiteral("Speech model ") + name + QStringLiteral(" load timed out. Retrying once."));
    unloadModel();
    if (loadRetryDelayOverride) {
      co_await loadRetryDelayOverride();
    } else {
      co_await QCoro::sleepFor(loadRetryDelay);
    }
    if (stale()) co_return;
    outcome = co_await backendLoad(*row);
    if (stale()) {
      if (self && outcome.ok()) releaseOnEngineQueue(std::move(outcome.value()));
      co_return;
    }
  }
  loadCancellation.reset();

  if (outcome.ok()) {
    LoadedEngines& engines = outcome.value();
    whisperPipeline = std::move(engines.whisper);
    toolkitAsrModels = std::move(engines.parakeetModels);
    toolkitAsrManager = std::move(engines.parakeet);
    qwen3AsrManagerStorage = std::move(engines.qwen3Asr);
    setState(ModelManagerState::ready);
    log(QStringLiteral("Speech model ") + name + QStringLiteral(" loaded successfully."));
  } else {
    setError(outcome.error());
    setState(ModelManagerState::error);
    log(QStringLiteral("Speech model ") + name + QStringLiteral(" failed to load: ") + outcome.error().message);
  }
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::backendLoad(SpeechModelDescriptor row) {
  if (modelLoadOverride) {
    const Result<void> overridden = co_await modelLoadOverride(row);
    if (!overridden.ok()) co_return overridden.error();
    co_return LoadedEngines{};
  }
  if (row.backend == SpeechBackendKind::whisper) co_return co_await loadWhisper(row);
  if (row.toolkitVariant == std::optional(SpeechToolkitModelVariant::qwen3AsrInt8)) {
    if (!toolkitEngine.supportsQwen3Asr()) {
      co_return managerError(501, QStringLiteral("Qwen3-ASR is not supported by the installed speech engine."));
    }
    co_return co_await loadQwen3Asr(row);
  }
  co_return co_await loadParakeet(row);
}

QCoro::Task<Result<void>> ModelManager::downloadIfMissing(const SpeechModelDescriptor& row) {
  if (SpeechModelStore::hasAllFiles(row)) co_return Result<void>();
  co_return co_await SpeechModelStore::download(hub, row, progressReporter(), loadCancellation);
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::loadWhisper(SpeechModelDescriptor row) {
  QPointer<ModelManager> self(this);
  QDir().mkpath(SpeechModelStore::modelFolder());
  if (!SpeechModelStore::hasAllFiles(row)) {
    const Result<void> downloaded = co_await downloadIfMissing(row);
    if (!self) co_return DomainError::cancelled();
    if (!downloaded.ok()) co_return downloaded.error();
    endProgressStep();
  }
  WhisperEngine* engine = &whisperEngine;
  const WhisperModelFiles files = SpeechModelStore::whisperFiles(row);
  Result<std::shared_ptr<WhisperRecognizer>> created = co_await callEngine<std::shared_ptr<WhisperRecognizer>>(
      [engine, files] { return engine->createRecognizer(files); });
  if (!created.ok()) co_return created.error();
  LoadedEngines engines;
  engines.whisper = std::move(created.value());
  co_return engines;
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::loadParakeet(SpeechModelDescriptor row) {
  if (!row.toolkitVariant) co_return missingVariant(row);
  if (*row.toolkitVariant != SpeechToolkitModelVariant::parakeetV3) {
    co_return managerError(500, QStringLiteral("Unexpected variant for Parakeet loader"));
  }
  QPointer<ModelManager> self(this);
  const Result<void> downloaded = co_await downloadIfMissing(row);
  if (!self) co_return DomainError::cancelled();
  if (!downloaded.ok()) co_return downloaded.error();

  SpeechToolkitEngine* engine = &toolkitEngine;
  const ParakeetModelFiles files = SpeechModelStore::parakeetFiles();
  ProgressHandler progress = progressReporter();
  Result<std::shared_ptr<ParakeetModels>> models = co_await callEngine<std::shared_ptr<ParakeetModels>>(
      [engine, files, progress] { return engine->loadParakeetModels(files, progress); });
  if (!self) co_return DomainError::cancelled();
  if (!models.ok()) co_return models.error();
  endProgressStep();

  std::shared_ptr<ParakeetModels> loadedModels = models.value();
  Result<std::shared_ptr<ParakeetRecognizer>> recognizer = co_await callEngine<std::shared_ptr<ParakeetRecognizer>>(
      [engine, loadedModels] { return engine->createParakeetRecognizer(loadedModels); });
  if (!self) co_return DomainError::cancelled();
  LoadedEngines engines;
  engines.parakeetModels = std::move(loadedModels);
  if (!recognizer.ok()) {
    releaseOnEngineQueue(std::move(engines));
    co_return recognizer.error();
  }
  engines.parakeet = std::move(recognizer.value());
  co_return engines;
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::loadQwen3Asr(SpeechModelDescriptor row) {
  if (!row.toolkitVariant) co_return missingVariant(row);
  if (*row.toolkitVariant != SpeechToolkitModelVariant::qwen3AsrInt8) {
    co_return managerError(500, QStringLiteral("Unexpected variant for Qwen3-ASR loader"));
  }
  QPointer<ModelManager> self(this);
  const Result<void> downloaded = co_await downloadIfMissing(row);
  if (!self) co_return DomainError::cancelled();
  if (!downloaded.ok()) co_return downloaded.error();
  endProgressStep();

  SpeechToolkitEngine* engine = &toolkitEngine;
  const Qwen3AsrModelFiles files = SpeechModelStore::qwen3AsrFiles();
  Result<std::shared_ptr<Qwen3AsrRecognizer>> recognizer =
      co_await callEngine<std::shared_ptr<Qwen3AsrRecognizer>>([engine, files] { return engine->loadQwen3Asr(files); });
  if (!recognizer.ok()) co_return recognizer.error();
  LoadedEngines engines;
  engines.qwen3Asr = std::move(recognizer.value());
  co_return engines;
}

ProgressHandler ModelManager::progressReporter() {
  // Engines report on threads of their own; each report becomes one main-thread task, dropped
  // when the manager is gone or the step it belongs to has ended.
  QPointer<ModelManager> self(this);
  const quint64 epoch = progressEpoch;
  return [self, epoch](double fraction) {
    postToMainThread([self, epoch, fraction] {
      if (self && self->progressEpoch == epoch) self->setDownloadProgress(fraction);
    });
  };
}

void ModelManager::endProgressStep() {
  ++progressEpoch;
  setDownloadProgress(std::nullopt);
}

void ModelManager::unloadModel() {
  releaseOnEngineQueue({std::move(whisperPipeline), std::move(toolkitAsrModels), std::move(toolkitAsrManager),
                        std::move(qwen3AsrManagerStorage)});
  whisperPipeline.reset();
  toolkitAsrModels.reset();
  toolkitAsrManager.reset();
  qwen3AsrManagerStorage.reset();
  endProgressStep();
}

void ModelManager::releaseOnEngineQueue(LoadedEngines engines) {
  if (!engines.whisper && !engines.parakeetModels && !engines.parakeet && !engines.qwen3Asr) return;
  auto held = std::make_shared<LoadedEngines>(std::move(engines));
  engineQueue.async([held]() mutable { *held = {}; });
}

// MARK: Transcription

WhisperDecodingOptions ModelManager::whisperDecodingOptions(const std::optional<QString>& language) {
  WhisperDecodingOptions options;
  options.language = language;
  options.detectLanguage = !language.has_value();
  return options;
}

QCoro::Task<std::optional<QString>> ModelManager::transcribe(QList<float> samples, std::optional<QString> language) {
  Q_ASSERT(isMainThread());
  if (samples.isEmpty()) co_return std::nullopt;
  const QString name = currentModelName;
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(name);
  if (!row) co_return std::nullopt;

  QPointer<ModelManager> self(this);
  // Each call holds the engine it uses, so an unload meanwhile cannot release it under the call.
  LoadedEngines held;
  std::optional<Result<QString>> text;
  const bool whisperRow = row->backend == SpeechBackendKind::whisper;
  if (whisperRow) {
    held.whisper = whisperPipeline;
    if (!held.whisper) co_return std::nullopt;
    const std::shared_ptr<WhisperRecognizer> recognizer = held.whisper;
    const WhisperDecodingOptions options = whisperDecodingOptions(language);
    const Result<QStringList> results = co_await callEngine<QStringList>(
        [recognizer, samples, options] { return recognizer->transcribe(samples, options); });
    if (results.ok()) {
      text = Result<QString>(results.value().join(QLatin1Char(' ')));
    } else {
      text = Result<QString>(results.error());
    }
  } else if (row->toolkitVariant == std::optional(SpeechToolkitModelVariant::qwen3AsrInt8)) {
    held.qwen3Asr = qwen3AsrManagerStorage;
    if (!toolkitEngine.supportsQwen3Asr() || !held.qwen3Asr) co_return std::nullopt;
    const std::shared_ptr<Qwen3AsrRecognizer> recognizer = held.qwen3Asr;
    text = co_await callEngine<QString>(
        [recognizer, samples] { return recognizer->transcribe(samples, std::nullopt, qwen3AsrMaxGeneratedTokens); });
  } else {
    held.parakeet = toolkitAsrManager;
    if (!held.parakeet) co_return std::nullopt;
    const std::shared_ptr<ParakeetRecognizer> recognizer = held.parakeet;
    text = co_await callEngine<QString>(
        [recognizer, samples] { return recognizer->transcribe(samples, SpeechAudioSource::microphone); });
  }
  if (self) self->releaseOnEngineQueue(std::move(held));

  if (!text->ok()) {
    if (self)
      self->log(QStringLiteral("Speech transcription failed for ") + name + QStringLiteral(": ") +
                text->error().message);
    co_return std::nullopt;
  }
  QString output = text->value().trimmed();
  if (whisperRow) {
    for (const QString& marker : SpeechTranscriber::nonSpeechMarkers()) output.replace(marker, QString());
    output = output.trimmed();
  }
  if (output.isEmpty()) co_return std::nullopt;
  co_return output;
}

// MARK: Storage

QString ModelManager::modelFolderURL() { return SpeechModelStore::modelFolder(); }

bool ModelManager::isModelDownloaded(const SpeechModelDescriptor& row) const {
  if (row.backend == SpeechBackendKind::speechToolkit) {
    if (!row.toolkitVariant) return false;
    if (*row.toolkitVariant == SpeechToolkitModelVariant::qwen3AsrInt8 && !toolkitEngine.supportsQwen3Asr()) {
      return false;
    }
  }
  return SpeechModelStore::hasAllFiles(row);
}

QSet<QString> ModelManager::downloadedModelNames() const {
  QSet<QString> names;
  for (const SpeechModelDescriptor& row : availableModelRows) {
    if (isModelDownloaded(row)) names.insert(row.name);
  }
  return names;
}

void ModelManager::deleteModel(const SpeechModelDescriptor& row) {
  Q_ASSERT(isMainThread());
  const bool current = row.name == currentModelName;
  if (current && currentState == ModelManagerState::loading) {
    // The running load must neither put the files back nor report a model that is gone.
    if (loadCancellation) loadCancellation->cancel();
    loadCancellation.reset();
    ++loadGeneration;
  }
  SpeechModelStore::removeFiles(row);
  if (current) {
    unloadModel();
    setState(ModelManagerState::idle);
    setError(std::nullopt);
  }
  emit changed();
}

bool ModelManager::isTimeout(const DomainError& error) {
  for (const DomainError* cause = &error; cause; cause = cause->underlying.get()) {
    if (cause->isNetwork(DomainError::timedOutCode)) return true;
    if (cause->message.contains(QStringLiteral("timed out"), Qt::CaseInsensitive)) return true;
  }
  return false;
}

}  // namespace wendril
