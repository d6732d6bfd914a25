/*
 * Loads one speech model at a time, fetching its files when they are missing, and runs recordings
 * through the loaded engine. A load goes from loadModel through loadRow and attemptLoad to the
 * loader for its backend, and its outcome shows in the state and error, with signals for each
 * change. Engine calls and the release of engine handles go through one queue, while the manager's
 * own state belongs to the main thread. Coroutines check after a wait whether the manager still
 * exists, and loads also whether a newer generation has overtaken them.
 */
#include "speech/ModelManager.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <utility>

#include "core/FileIO.h"
#include "core/MainThread.h"
#include "platform/EngineFailure.h"
#include "speech/SpeechModelStore.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

// Codes used in this file: 404 for an unknown model name, 501 for a model the engine does not
// support, 500 for the rest.
DomainError managerError(int code, const QString& message) {
  return {QString::fromLatin1(ModelManager::errorDomain), code, message};
}

DomainError missingVariant(const SpeechModelDescriptor& row) {
  return managerError(500, QStringLiteral("Missing speech toolkit variant for ") + row.name);
}

constexpr int qwen3AsrMaxGeneratedTokens = 512;

}  // namespace

// Only remembers the model name; nothing is loaded or downloaded until loadModel is called.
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

// Stops a running download and hands the engine handles to the queue, so they are not simply
// dropped with the members on this thread.
ModelManager::~ModelManager() {
  if (loadCancellation) loadCancellation->cancel();
  releaseOnEngineQueue({std::move(whisperPipeline), std::move(toolkitAsrModels), std::move(toolkitAsrManager),
                        std::move(qwen3AsrManagerStorage)});
}

// No value means that no step is showing progress. Repeating the same fraction sends no signal.
void ModelManager::setDownloadProgress(std::optional<double> fraction) {
  Q_ASSERT(isMainThread());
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
  // Only clearing an already clear error is silent. Errors are not compared, so setting the same
  // one again signals again.
  if (!error && !currentError) return;
  currentError = std::move(error);
  emit errorChanged();
  emit changed();
}

void ModelManager::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

// GCC 12 destroys a lambda passed straight into a coroutine call within a co_await
// expression twice, so tasks that take arguments are made in a statement of their own.
template <typename T, typename Call>
QCoro::Task<Result<T>> ModelManager::callEngine(Call call) {
  // Two futures are nested here: the outer ends when the queue has run the call, the inner when
  // the engine has answered. Nothing after this line touches the manager, so the wait may outlast
  // it.
  QFuture<QFuture<Result<T>>> submitted = engineQueue.submit(std::move(call));
  const QFuture<void> submittedDone(submitted);
  co_await submittedDone;
  QFuture<Result<T>> reply = submitted.takeResult();
  // Awaited without copying the reply, which is then taken out of the future: a copy left in
  // its store would keep an engine handle alive wherever the last copy of the future goes.
  const QFuture<void> replyDone(reply);
  co_await replyDone;
  // takeResult needs a stored result, so a reply that was cancelled or ended empty becomes an
  // ordinary error for the caller.
  if (reply.isCanceled() || reply.resultCount() == 0) {
    co_return managerError(500, QStringLiteral("The speech engine ended a call without an answer."));
  }
  co_return reply.takeResult();
}

// MARK: Loading

QCoro::Task<> ModelManager::loadModel(std::optional<QString> name) {
  // Only the first caller runs the loop below; calls made during a load leave their wish in
  // pendingModelName and wait. Without a name the current model is loaded. Success or failure is
  // read from the state, as nothing is returned.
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
    if (requested == liveLoadName) {
      pendingModelName.reset();
    } else {
      pendingModelName = requested;
    }
    // loadSettled comes after the last pending load, so the caller waits for the whole series and
    // its own row may have been replaced by a later request.
    co_await qCoro(this, &ModelManager::loadSettled);
    co_return;
  }

  QPointer<ModelManager> self(this);
  loadRunning = true;
  std::optional<QString> next = requested;
  // If B and then C are requested while A loads, A runs to its end, B is never loaded, and C
  // follows, with loadRow unloading A first.
  while (next) {
    auto loading = loadRow(*next);
    co_await loading;
    // The manager may have been destroyed during the wait, and every line below uses its members.
    if (!self) co_return;
    liveLoadName.reset();
    next = std::exchange(pendingModelName, std::nullopt);
  }
  loadRunning = false;
  emit loadSettled();
}

// Takes one row from request to `ready` or `error`. It relies on loadModel to keep two loads from
// running side by side.
QCoro::Task<> ModelManager::loadRow(QString name) {
  QPointer<ModelManager> self(this);
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(name);
  if (!row) {
    setError(managerError(404, QStringLiteral("Unknown speech model ") + name));
    setState(ModelManagerState::error);
    co_return;
  }
  // Asking for the loaded row again does nothing. For another row the old engines are given up
  // before the new load begins, instead of being kept until it succeeds.
  if (currentState == ModelManagerState::ready) {
    if (name == currentModelName) co_return;
    unloadModel();
    setState(ModelManagerState::idle);
  }
  currentModelName = name;
  liveLoadName = name;
  setState(ModelManagerState::loading);
  setError(std::nullopt);
  log(QStringLiteral("Loading speech model ") + name + QLatin1Char('.'));

  // Each load remembers its own number. deleteModel raises the counter, so a load that finds
  // another number knows it was overtaken and must not touch the state.
  const quint64 generation = ++loadGeneration;
  loadCancellation = std::make_shared<CancellationToken>();
  // `self` is tested first so that loadGeneration is not read from a destroyed manager.
  const auto stale = [&] { return !self || generation != loadGeneration; };

  auto firstAttempt = attemptLoad(*row, generation);
  Result<LoadedEngines> outcome = co_await firstAttempt;
  if (stale()) {
    // An overtaken load may still have succeeded. Its engines are never installed, so they are
    // released here.
    if (self && outcome.ok()) releaseOnEngineQueue(std::move(outcome.value()));
    co_return;
  }
  // A downloaded file the engine cannot load fails every start until it is fetched again: it is
  // set aside (kept beside the model as "<file>.damaged") and fetched again, at most twice.
  int refetches = 0;
  QStringList lastSetAside;
  while (!outcome.ok() && EngineFailure::fileFault(outcome.error()) && refetches < maxDamagedFileRefetches) {
    const QStringList setAside = setAsideDamagedFiles(*row, outcome.error());
    // If no file could be moved away, downloadIfMissing would find the set complete and the next
    // attempt would load the same files again.
    if (setAside.isEmpty()) break;
    lastSetAside = setAside;
    ++refetches;
    log(QStringLiteral("Speech model %1 could not load %2: %3 Set aside as damaged; downloading it again (%4 of %5).")
            .arg(name, fileNames(setAside), outcome.error().message)
            .arg(refetches)
            .arg(maxDamagedFileRefetches));
    // The state is still `loading`, but the files on disk changed, and with them the answer of
    // downloadedModelNames.
    emit changed();
    auto again = attemptLoad(*row, generation);
    outcome = co_await again;
    if (stale()) {
      if (self && outcome.ok()) releaseOnEngineQueue(std::move(outcome.value()));
      co_return;
    }
  }
  // The load has ended either way, so deleteModel and the destructor have nothing left to cancel.
  loadCancellation.reset();

  if (outcome.ok()) {
    LoadedEngines& engines = outcome.value();
    // The handles reach the members only here, after the last stale check and before the state
    // says `ready`.
    whisperPipeline = std::move(engines.whisper);
    toolkitAsrModels = std::move(engines.parakeetModels);
    toolkitAsrManager = std::move(engines.parakeet);
    qwen3AsrManagerStorage = std::move(engines.qwen3Asr);
    // What was set aside is of no more use once a fresh copy loaded.
    if (refetches > 0) SpeechModelStore::removeSetAsideFiles(*row);
    setState(ModelManagerState::ready);
    log(QStringLiteral("Speech model ") + name + QStringLiteral(" loaded successfully."));
    co_return;
  }
  DomainError error = outcome.error();
  if (refetches > 0 && EngineFailure::fileFault(error)) {
    // Fetched three times and refused each time: the hub's copy is at fault, and saying which
    // file lets the user (or a bug report) point at it.
    const QStringList setAside = setAsideDamagedFiles(*row, error);
    // When nothing can be moved this time, the message names the files set aside in the round
    // before.
    const QStringList named = setAside.isEmpty() ? lastSetAside : setAside;
    // Only the message is new. Domain, code and underlying error are carried over, so code that
    // inspects the causes still finds them.
    error = DomainError(error.domain, error.code,
                        QStringLiteral("The speech model file %1 could not be loaded, also after downloading it %2 "
                                       "more times: %3 The last copy is kept as %4.")
                            .arg(fileNames(named))
                            .arg(refetches)
                            .arg(error.message, damagedCopyNames(named)),
                        error.underlying);
    emit changed();
  }
  setError(error);
  setState(ModelManagerState::error);
  log(QStringLiteral("Speech model ") + name + QStringLiteral(" failed to load: ") + error.message);
}

// One load of the row, retried once on a fresh engine after a time-out or an engine that ended.
QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::attemptLoad(SpeechModelDescriptor row,
                                                                           quint64 generation) {
  QPointer<ModelManager> self(this);
  auto first = backendLoad(row);
  Result<LoadedEngines> outcome = co_await first;
  // An overtaken outcome is returned as it is; loadRow makes the same check and releases the
  // engines if there are any.
  if (!self || generation != loadGeneration || outcome.ok()) co_return outcome;
  const bool crashed = EngineFailure::find(outcome.error(), EngineFailure::engineCrashed);
  if (!isTimeout(outcome.error()) && !crashed) co_return outcome;
  log(QStringLiteral("Speech model ") + row.name +
      (crashed ? QStringLiteral(" load ended its engine. Retrying once.")
               : QStringLiteral(" load timed out. Retrying once.")));
  // This also closes the progress step, so late reports from the first try are dropped and the
  // second try opens a step of its own.
  unloadModel();
  if (loadRetryDelayOverride) {
    co_await loadRetryDelayOverride();
  } else {
    co_await QCoro::sleepFor(loadRetryDelay);
  }
  // The model may have been deleted during the pause. The first failure is returned then, and
  // loadRow ignores it as stale.
  if (!self || generation != loadGeneration) co_return outcome;
  auto second = backendLoad(row);
  co_return co_await second;
}

// Returns the absolute paths of the files that were really moved. The list is empty when the error
// blames no file or when no move succeeded.
QStringList ModelManager::setAsideDamagedFiles(const SpeechModelDescriptor& row, const DomainError& error) {
  const DomainError* fault = EngineFailure::fileFault(error);
  if (!fault) return {};
  QStringList suspects = EngineFailure::files(*fault);
  // The engine could not tell which: every file of the load may be.
  if (suspects.isEmpty()) suspects = SpeechModelStore::filePaths(row);
  QStringList setAside;
  for (const QString& file : suspects) {
    if (SpeechModelStore::setAside(file)) setAside.append(QFileInfo(file).absoluteFilePath());
  }
  return setAside;
}

QString ModelManager::fileNames(const QStringList& files) {
  QStringList names;
  for (const QString& file : files) names.append(QFileInfo(file).fileName());
  return names.join(QStringLiteral(", "));
}

QString ModelManager::damagedCopyNames(const QStringList& files) {
  QStringList names;
  for (const QString& file : files) names.append(file + SpeechModelStore::setAsideSuffix);
  return names.join(QStringLiteral(", "));
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::backendLoad(SpeechModelDescriptor row) {
  if (modelLoadOverride) {
    const Result<void> overridden = co_await modelLoadOverride(row);
    if (!overridden.ok()) co_return overridden.error();
    // A successful override yields no engines, so the state becomes `ready` while transcription
    // still finds no handle and returns nothing.
    co_return LoadedEngines{};
  }
  if (row.backend == SpeechBackendKind::whisper) {
    auto loading = loadWhisper(row);
    co_return co_await loading;
  }
  if (row.toolkitVariant == std::optional(SpeechToolkitModelVariant::qwen3AsrInt8)) {
    // Checked before the loader starts, so no files are downloaded for a model that cannot run.
    if (!toolkitEngine.supportsQwen3Asr()) {
      co_return managerError(501, QStringLiteral("Qwen3-ASR is not supported by the installed speech engine."));
    }
    auto loading = loadQwen3Asr(row);
    co_return co_await loading;
  }
  // Every other toolkit row ends up here, including one without a variant; loadParakeet checks the
  // variant itself.
  auto loading = loadParakeet(row);
  co_return co_await loading;
}

// The row is taken by reference, so the caller must keep it alive until the task ends; the loaders
// do so with their own copy. The download gets the current cancellation token, through which
// deleteModel and the destructor can stop it.
QCoro::Task<Result<void>> ModelManager::downloadIfMissing(const SpeechModelDescriptor& row) {
  if (SpeechModelStore::hasAllFiles(row)) co_return Result<void>();
  auto downloading = SpeechModelStore::download(hub, row, progressReporter(), loadCancellation);
  co_return co_await downloading;
}

QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::loadWhisper(SpeechModelDescriptor row) {
  QPointer<ModelManager> self(this);
  makePrivateFolder(SpeechModelStore::modelFolder());
  if (!SpeechModelStore::hasAllFiles(row)) {
    auto downloading = downloadIfMissing(row);
    const Result<void> downloaded = co_await downloading;
    // endProgressStep below uses the manager, so the coroutine has to leave here if it is gone.
    if (!self) co_return DomainError::cancelled();
    if (!downloaded.ok()) co_return downloaded.error();
    endProgressStep();
  }
  // The queued call captures the engine pointer and the file paths instead of `this`, so it does
  // not reach into the manager from the queue.
  WhisperEngine* engine = &whisperEngine;
  const WhisperModelFiles files = SpeechModelStore::whisperFiles(row);
  auto creating =
      callEngine<std::shared_ptr<WhisperRecognizer>>([engine, files] { return engine->createRecognizer(files); });
  Result<std::shared_ptr<WhisperRecognizer>> created = co_await creating;
  // No check of `self` is needed from here on, because only local values are used.
  if (!created.ok()) co_return created.error();
  LoadedEngines engines;
  engines.whisper = std::move(created.value());
  co_return engines;
}

// Loads in two engine calls: first the models, then a recogniser built on them. Both handles are
// returned and kept.
QCoro::Task<Result<ModelManager::LoadedEngines>> ModelManager::loadParakeet(SpeechModelDescriptor row) {
  if (!row.toolkitVariant) co_return missingVariant(row);
  if (*row.toolkitVariant != SpeechToolkitModelVariant::parakeetV3) {
    co_return managerError(500, QStringLiteral("Unexpected variant for Parakeet loader"));
  }
  QPointer<ModelManager> self(this);
  auto downloading = downloadIfMissing(row);
  const Result<void> downloaded = co_await downloading;
  if (!self) co_return DomainError::cancelled();
  if (!downloaded.ok()) co_return downloaded.error();

  SpeechToolkitEngine* engine = &toolkitEngine;
  const ParakeetModelFiles files = SpeechModelStore::parakeetFiles();
  // The step opened by a download is still open, so this reporter joins it and one progress
  // display covers download and model loading.
  ProgressHandler progress = progressReporter();
  auto loadingModels = callEngine<std::shared_ptr<ParakeetModels>>(
      [engine, files, progress] { return engine->loadParakeetModels(files, progress); });
  Result<std::shared_ptr<ParakeetModels>> models = co_await loadingModels;
  if (!self) co_return DomainError::cancelled();
  if (!models.ok()) co_return models.error();
  endProgressStep();

  std::shared_ptr<ParakeetModels> loadedModels = std::move(models.value());
  auto creating = callEngine<std::shared_ptr<ParakeetRecognizer>>(
      [engine, loadedModels] { return engine->createParakeetRecognizer(loadedModels); });
  Result<std::shared_ptr<ParakeetRecognizer>> recognizer = co_await creating;
  if (!self) co_return DomainError::cancelled();
  LoadedEngines engines;
  // The models get their owner before the recogniser's result is looked at, so the failure branch
  // can release them on the queue.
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
  auto downloading = downloadIfMissing(row);
  const Result<void> downloaded = co_await downloading;
  if (!self) co_return DomainError::cancelled();
  if (!downloaded.ok()) co_return downloaded.error();
  // The progress ends with the download, since loadQwen3Asr takes no progress handler.
  endProgressStep();

  SpeechToolkitEngine* engine = &toolkitEngine;
  const Qwen3AsrModelFiles files = SpeechModelStore::qwen3AsrFiles();
  auto loading =
      callEngine<std::shared_ptr<Qwen3AsrRecognizer>>([engine, files] { return engine->loadQwen3Asr(files); });
  Result<std::shared_ptr<Qwen3AsrRecognizer>> recognizer = co_await loading;
  if (!recognizer.ok()) co_return recognizer.error();
  LoadedEngines engines;
  engines.qwen3Asr = std::move(recognizer.value());
  co_return engines;
}

// Shared by the reporting threads and the main thread, with the mutex guarding both fields.
// `ended` never goes back to false; the next step is a new object.
struct ModelManager::ProgressStep {
  QMutex mutex;
  std::vector<double> reported;
  bool ended = false;
};

ProgressHandler ModelManager::progressReporter() {
  // Engines report on threads of their own. A report made before its step ended is shown even
  // when the step's end reaches the main thread first; one made after it is dropped.
  if (!currentProgressStep) currentProgressStep = std::make_shared<ProgressStep>();
  QPointer<ModelManager> self(this);
  std::shared_ptr<ProgressStep> step = currentProgressStep;
  return [self, step](double fraction) {
    {
      QMutexLocker lock(&step->mutex);
      if (step->ended) return;
      step->reported.push_back(fraction);
    }
    // One task is posted per report, but the first to run takes all that have gathered. With 0.1
    // and 0.2 waiting, it shows both in order and the second task finds nothing.
    postToMainThread([self, step] {
      if (self) applyReportedProgress(*self, *step);
    });
  };
}

// Main thread only, because setDownloadProgress requires it. The reports are swapped out under the
// lock and shown after it, so an engine thread does not wait while signals are handled.
void ModelManager::applyReportedProgress(ModelManager& manager, ProgressStep& step) {
  std::vector<double> reported;
  {
    QMutexLocker lock(&step.mutex);
    reported.swap(step.reported);
  }
  for (double fraction : reported) manager.setDownloadProgress(fraction);
}

// The order matters: first the step is closed to new reports, then the earlier ones are shown, and
// last the display is cleared. Clearing sooner would let an old fraction reappear. With no open
// step it only clears.
void ModelManager::endProgressStep() {
  if (std::shared_ptr<ProgressStep> step = std::exchange(currentProgressStep, nullptr)) {
    {
      QMutexLocker lock(&step->mutex);
      step->ended = true;
    }
    applyReportedProgress(*this, *step);
  }
  setDownloadProgress(std::nullopt);
}

// Gives up the engines and the progress but leaves the state alone, so a caller that ends in
// another state must set it. A running transcription keeps its own handle and is not cut off.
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
  // The handles sit in a shared holder that the task empties itself, so they are let go while the
  // task runs on the queue, not whenever its closure happens to be destroyed.
  auto held = std::make_shared<LoadedEngines>(std::move(engines));
  engineQueue.async([held]() mutable { *held = {}; });
}

// MARK: Transcription

WhisperDecodingOptions ModelManager::whisperDecodingOptions(const std::optional<QString>& language) {
  WhisperDecodingOptions options;
  options.language = language;
  // Without a language Whisper is asked to detect it; with "de", for example, detection is off and
  // "de" is used.
  options.detectLanguage = !language.has_value();
  return options;
}

// Gives only the text, so the caller cannot tell a failure from a recording without speech;
// transcribeReportingFailure keeps them apart.
QCoro::Task<std::optional<QString>> ModelManager::transcribe(std::vector<float> samples,
                                                             std::optional<QString> language) {
  auto transcription = transcribeReportingFailure(std::move(samples), std::move(language));
  co_return (co_await transcription).text;
}

// The outcome holds a text, a failure or neither. Neither means there were no samples, the model
// name is unknown, no engine is loaded or no words were left after clean-up.
QCoro::Task<SpeechTranscriptionOutcome> ModelManager::transcribeReportingFailure(std::vector<float> samples,
                                                                                 std::optional<QString> language,
                                                                                 bool retryAfterCrash) {
  Q_ASSERT(isMainThread());
  if (samples.empty()) co_return SpeechTranscriptionOutcome{};
  // Copied because currentModelName may change during the waits, while the log lines below must
  // name the model this call started with.
  const QString name = currentModelName;
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(name);
  if (!row) co_return SpeechTranscriptionOutcome{};

  QPointer<ModelManager> self(this);
  // Shared and constant, so a second pass can use the same samples without a copy, and a queued
  // call keeps them alive.
  const auto audio = std::make_shared<const std::vector<float>>(std::move(samples));
  auto first = engineTranscription(*row, audio, language);
  std::optional<Result<QString>> text = co_await first;
  // Only a crashed engine earns a second pass, and only one; its result stands even if that pass
  // crashes too.
  if (text && !text->ok() && retryAfterCrash && self &&
      EngineFailure::find(text->error(), EngineFailure::engineCrashed)) {
    // The recording is still here; the engine comes back on a fresh host for the second pass.
    self->log(QStringLiteral("The speech engine stopped while transcribing with %1 (%2). Transcribing again on a "
                             "new engine.")
                  .arg(name, text->error().message));
    auto second = self->engineTranscription(*row, audio, language);
    text = co_await second;
  }
  if (!text) co_return SpeechTranscriptionOutcome{};

  if (!text->ok()) {
    if (self) {
      self->log(QStringLiteral("Speech transcription failed for ") + name + QStringLiteral(": ") +
                text->error().message);
    }
    co_return SpeechTranscriptionOutcome{std::nullopt, text->error()};
  }
  QString output = text->value().trimmed();
  if (row->backend == SpeechBackendKind::whisper) {
    for (const QString& marker : SpeechTranscriber::nonSpeechMarkers()) output.replace(marker, QString());
    // Trimmed again because removing a marker at either end can leave the space beside it.
    output = output.trimmed();
  }
  // A recording that gave nothing but markers ends here, as no text and no failure.
  if (output.isEmpty()) co_return SpeechTranscriptionOutcome{};
  co_return SpeechTranscriptionOutcome{output, std::nullopt};
}

// Returns nothing when the needed engine is not loaded, which the caller reports as an empty
// outcome and not as an error. Of the three branches only Whisper's uses `language`.
QCoro::Task<std::optional<Result<QString>>> ModelManager::engineTranscription(
    SpeechModelDescriptor row, std::shared_ptr<const std::vector<float>> audio, std::optional<QString> language) {
  QPointer<ModelManager> self(this);
  // Each call holds the engine it uses, so an unload meanwhile cannot release it under the call.
  LoadedEngines held;
  std::optional<Result<QString>> text;
  if (row.backend == SpeechBackendKind::whisper) {
    held.whisper = whisperPipeline;
    if (!held.whisper) co_return std::nullopt;
    const WhisperDecodingOptions options = whisperDecodingOptions(language);
    auto engineCall = callEngine<QStringList>(
        [recognizer = held.whisper, audio, options] { return recognizer->transcribe(*audio, options); });
    const Result<QStringList> results = co_await engineCall;
    if (results.ok()) {
      // Whisper answers with a list of texts; they are joined with spaces so that all branches
      // hand back one string.
      text = Result<QString>(results.value().join(QLatin1Char(' ')));
    } else {
      text = Result<QString>(results.error());
    }
  } else if (row.toolkitVariant == std::optional(SpeechToolkitModelVariant::qwen3AsrInt8)) {
    held.qwen3Asr = qwen3AsrManagerStorage;
    if (!toolkitEngine.supportsQwen3Asr() || !held.qwen3Asr) co_return std::nullopt;
    auto engineCall = callEngine<QString>([recognizer = held.qwen3Asr, audio] {
      return recognizer->transcribe(*audio, std::nullopt, qwen3AsrMaxGeneratedTokens);
    });
    text = co_await engineCall;
  } else {
    held.parakeet = toolkitAsrManager;
    if (!held.parakeet) co_return std::nullopt;
    auto engineCall = callEngine<QString>(
        [recognizer = held.parakeet, audio] { return recognizer->transcribe(*audio, SpeechAudioSource::microphone); });
    text = co_await engineCall;
  }
  // After an unload in the meantime this may be one of the last handles, so it too is let go on
  // the engine queue.
  if (self) self->releaseOnEngineQueue(std::move(held));
  co_return text;
}

// MARK: Storage

QString ModelManager::modelFolderURL() { return SpeechModelStore::modelFolder(); }

// A Qwen3-ASR row counts as not downloaded while the engine does not support it, even if its files
// are on disk.
bool ModelManager::isModelDownloaded(const SpeechModelDescriptor& row) const {
  if (row.backend == SpeechBackendKind::speechToolkit) {
    if (!row.toolkitVariant) return false;
    if (*row.toolkitVariant == SpeechToolkitModelVariant::qwen3AsrInt8 && !toolkitEngine.supportsQwen3Asr()) {
      return false;
    }
  }
  return SpeechModelStore::hasAllFiles(row);
}

// Asks about each available row anew on every call; nothing is remembered, so the answer follows
// files being set aside, fetched or deleted.
QSet<QString> ModelManager::downloadedModelNames() const {
  QSet<QString> names;
  for (const SpeechModelDescriptor& row : availableModelRows) {
    if (isModelDownloaded(row)) names.insert(row.name);
  }
  return names;
}

// Removes the files of any row, and for the current model also ends its load or unloads it. A
// failed removal is logged and returned, but the model is unloaded and the state set to idle all
// the same.
Result<void> ModelManager::deleteModel(const SpeechModelDescriptor& row) {
  Q_ASSERT(isMainThread());
  const bool current = row.name == currentModelName;
  if (current && currentState == ModelManagerState::loading) {
    // The running load must neither put the files back nor report a model that is gone.
    if (loadCancellation) loadCancellation->cancel();
    loadCancellation.reset();
    ++loadGeneration;
    // The overtaken load is still winding down. With the live name cleared, a new request for the
    // same row is queued as pending instead of being taken for the load in progress.
    liveLoadName.reset();
  }
  Result<void> removed = SpeechModelStore::removeFiles(row);
  if (current) {
    unloadModel();
    setState(ModelManagerState::idle);
    setError(std::nullopt);
  }
  // Sent for rows other than the current one too, because the set of downloaded models may have
  // changed without any change of state.
  emit changed();
  if (!removed.ok()) log(removed.error().message);
  return removed;
}

// Looks at the error and each cause beneath it. An error "Could not load" whose cause says
// "Request timed out" counts, so attemptLoad tries again; the text is searched because not every
// time-out carries the network code.
bool ModelManager::isTimeout(const DomainError& error) {
  for (const DomainError* cause = &error; cause; cause = cause->underlying.get()) {
    if (cause->isNetwork(DomainError::timedOutCode)) return true;
    if (cause->message.contains(QStringLiteral("timed out"), Qt::CaseInsensitive)) return true;
  }
  return false;
}

}  // namespace wendril
