/*
 * Fetches, loads, replaces and frees the local cleanup model and publishes its state, error
 * message and last failure. Loads run through ensureLoaded(), which waits out a running load, gets
 * a missing file through downloadModel(), drops the previous model and loads the new one.
 * loadForDictation() uses the same path without downloads and with a time limit;
 * downloadModelFile() only fetches. The methods share modelState, the active model with its kind,
 * and the table of running downloads. The object may be destroyed at any co_await, so coroutines
 * check a QPointer before they touch members again.
 */
#include "cleanup/TextCleanupManager.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>

#include "cleanup/CleanupBackendError.h"
#include "cleanup/CleanupModelDownload.h"
#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/MainThread.h"
#include "core/SettingsStore.h"
#include "platform/EngineFailure.h"
#include "platform/LlamaChat.h"

namespace wendril {

namespace {

// One downloadable model. Plain C strings keep the table constexpr. `recommendation` counts only
// when `recommended` is set, as the last row shows: it names a value, yet its descriptor carries
// none.
struct BuiltInRow {
  LocalCleanupModelKind kind;
  const char* displayName;
  const char* sizeDescription;
  const char* fileName;
  const char* owner;
  const char* repository;
  qint32 maxTokenCount;
  CleanupModelRecommendation recommendation;
  bool recommended;
};

// `fileName` is both the last part of the download address and the name on disk, so changing it
// makes an installed model look missing. The custom kind has no row and is handled separately by
// the functions that walk this table.
constexpr BuiltInRow kBuiltInRows[] = {
    {LocalCleanupModelKind::qwen35_0_8b_q4_k_m, "Qwen 3.5 0.8B Q4_K_M (Very fast)", "~535 MB",
     "Qwen3.5-0.8B-Q4_K_M.gguf", "unsloth", "Qwen3.5-0.8B-GGUF", 2048, CleanupModelRecommendation::veryFast, true},
    {LocalCleanupModelKind::qwen35_2b_q4_k_m, "Qwen 3.5 2B Q4_K_M (Fast)", "~1.3 GB", "Qwen3.5-2B-Q4_K_M.gguf",
     "unsloth", "Qwen3.5-2B-GGUF", 2048, CleanupModelRecommendation::fast, true},
    {LocalCleanupModelKind::qwen35_4b_q4_k_m, "Qwen 3.5 4B Q4_K_M (Full)", "~2.8 GB", "Qwen3.5-4B-Q4_K_M.gguf",
     "unsloth", "Qwen3.5-4B-GGUF", 4096, CleanupModelRecommendation::full, true},
    {LocalCleanupModelKind::deepseek_r1_qwen_7b_q4_k_m, "DeepSeek R1 Distill Qwen 7B Q4_K_M", "~4.7 GB",
     "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf", "unsloth", "DeepSeek-R1-Distill-Qwen-7B-GGUF", 8192,
     CleanupModelRecommendation::full, false},
};

constexpr qint32 kCustomMaxTokenCount = 4096;
// Appended to the full file name, as in Qwen3.5-2B-Q4_K_M.gguf.damaged, so a file set aside is no
// longer found under its model's name.
const QString kSetAsideSuffix = QStringLiteral(".damaged");
const QString kLoadFailedMessage = QStringLiteral("Failed to load the selected cleanup model.");

}  // namespace

// Builds a manager without engine and hub: a download or a load then ends in an ordinary error
// result instead of using a null pointer.
TextCleanupManager::TextCleanupManager(SettingsStore& defaults, std::optional<LocalCleanupModelKind> initialKind,
                                       std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides,
                                       QObject* parent)
    : TextCleanupManager(defaults, nullptr, nullptr, initialKind, std::move(cleanupModelAvailabilityOverrides), {}, {},
                         parent) {}

TextCleanupManager::TextCleanupManager(SettingsStore& defaults, LlamaChat* llamaChat, ModelHubClient* modelHub,
                                       std::optional<LocalCleanupModelKind> initialKind,
                                       std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides,
                                       ProbeExecutionOverride probeExecutionOverride,
                                       std::function<void()> backendShutdownOverride, QObject* parent)
    : QObject(parent),
      cleanupModelAvailabilityOverrides(std::move(cleanupModelAvailabilityOverrides)),
      probeExecutionOverride(std::move(probeExecutionOverride)),
      backendShutdownOverride(std::move(backendShutdownOverride)),
      clock(&Clock::system()),
      scheduler(&Scheduler::main()),
      defaults(defaults),
      llamaChat(llamaChat),
      modelHub(modelHub) {
  // An explicit `initialKind` wins over the stored setting, which wins over the default. The
  // outcome is written back below, so a kind passed in here also becomes the stored choice for the
  // next start.
  std::optional<LocalCleanupModelKind> stored;
  if (const std::optional<QString> raw = defaults.optionalString(selectedCleanupModelKindKey)) {
    stored = localCleanupModelKindFromRaw(*raw);
  }
  selectedKind = initialKind ? *initialKind : stored.value_or(defaultCleanupModelKind);
  customPath = defaults.stringValue(customCleanupModelPathKey);
  persistSelectedCleanupModelKind();
}

TextCleanupManager::~TextCleanupManager() {
  // A download has nobody to report to any more; the hub client leaves nothing behind.
  for (auto& [kind, download] : downloadsInFlight) download.cancellation->cancel();
}

// Builds the description from the table, or from the user's path when no row matches. The address
// is put together at each call from the base in the settings, so a changed base takes effect with
// the next download. For the 2B row it is the base followed by
// /unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf.
CleanupModelDescriptor TextCleanupManager::descriptor(LocalCleanupModelKind kind) const {
  for (const BuiltInRow& row : kBuiltInRows) {
    if (row.kind != kind) continue;
    CleanupModelDescriptor result;
    result.kind = row.kind;
    result.displayName = QString::fromUtf8(row.displayName);
    result.sizeDescription = QString::fromUtf8(row.sizeDescription);
    result.fileName = QString::fromUtf8(row.fileName);
    result.url = defaults.stringValue(modelHubBaseURLKey, defaultModelHubBaseAddress) + QLatin1Char('/') +
                 QString::fromUtf8(row.owner) + QLatin1Char('/') + QString::fromUtf8(row.repository) +
                 QStringLiteral("/resolve/main/") + result.fileName;
    result.maxTokenCount = row.maxTokenCount;
    if (row.recommended) result.recommendation = row.recommendation;
    return result;
  }
  // fileName() of a path that ends in a slash is empty, so trailing slashes go first: /a/b.gguf/
  // gives b.gguf. A lone slash is kept, gives an empty name and is shown as "Custom Model".
  QString path = customPath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QString lastComponent = QFileInfo(path).fileName();
  CleanupModelDescriptor custom;
  custom.kind = LocalCleanupModelKind::custom;
  custom.displayName = lastComponent.isEmpty() ? QStringLiteral("Custom Model") : lastComponent;
  custom.fileName = lastComponent;
  custom.maxTokenCount = kCustomMaxTokenCount;
  return custom;
}

QString TextCleanupManager::modelsDirectory() { return AppPaths::path(QStringLiteral("models")); }

// A non-empty override map replaces the look at the disk for the built-in kinds, and a kind it
// does not list counts as not installed. The custom file is looked up on disk in either case.
std::set<LocalCleanupModelKind> TextCleanupManager::installedModelKinds() const {
  std::set<LocalCleanupModelKind> installed;
  const QDir models(modelsDirectory());
  for (const BuiltInRow& row : kBuiltInRows) {
    const bool present =
        cleanupModelAvailabilityOverrides.empty()
            ? QFileInfo::exists(models.filePath(QString::fromUtf8(row.fileName)))
            : cleanupModelAvailabilityOverrides.contains(row.kind) && cleanupModelAvailabilityOverrides.at(row.kind);
    if (present) installed.insert(row.kind);
  }
  if (!customPath.isEmpty() && QFileInfo::exists(customPath)) installed.insert(LocalCleanupModelKind::custom);
  return installed;
}

// The setting is written even when nothing changed, while the signal is sent only on a change.
// Selecting a kind does not load it.
void TextCleanupManager::setSelectedCleanupModelKind(LocalCleanupModelKind kind) {
  const bool changed = selectedKind != kind;
  selectedKind = kind;
  persistSelectedCleanupModelKind();
  if (changed) emit selectedCleanupModelKindChanged();
}

void TextCleanupManager::setCustomModelPath(const QString& path) {
  const bool changed = customPath != path;
  customPath = path;
  persistCustomModelPath();
  if (changed) emit customModelPathChanged();
}

QCoro::Task<> TextCleanupManager::ensureModelLoaded(LocalCleanupModelKind kind) { co_await ensureLoaded(kind, true); }

// Reports through modelState, the error message and the last failure instead of a return value, so
// a caller has to look at the state afterwards. It may also return with nothing loaded and no
// error, for instance while another load is downloading.
QCoro::Task<> TextCleanupManager::ensureLoaded(LocalCleanupModelKind kind, bool allowDownload) {
  QPointer<TextCleanupManager> self(this);
  // The state can speak of another kind here: when the download of a second model fails, the first
  // one stays active while the state says error. Asking for the first again only has to correct
  // the state.
  if (activeKind == kind && activeLLM) {
    setState(CleanupModelState::ready());
    setErrorMessage(std::nullopt);
    co_return;
  }
  // One load at a time: a caller that finds one running waits for it and looks again, since
  // it may have loaded this very kind.
  if (modelState.state == CleanupModelState::Case::loadingModel) {
    while (modelState.state == CleanupModelState::Case::loadingModel) {
      co_await QCoro::sleepFor(loadPollInterval);
      if (!self) co_return;
    }
    if (activeKind == kind && activeLLM) {
      setState(CleanupModelState::ready());
      setErrorMessage(std::nullopt);
      co_return;
    }
  }
  // Only a load publishes this state, and that load goes on to load its file by itself. This call
  // does not wait for it.
  if (modelState.state == CleanupModelState::Case::downloading) co_return;
  // A dictation ends here when the file is missing: it must not start a download of gigabytes.
  if (!allowDownload && needsDownload(kind)) co_return;
  if (!cleanupModelAvailabilityOverrides.empty() &&
      !(cleanupModelAvailabilityOverrides.contains(kind) && cleanupModelAvailabilityOverrides.at(kind))) {
    setErrorMessage(kLoadFailedMessage);
    setState(CleanupModelState::error());
    co_return;
  }

  setErrorMessage(std::nullopt);
  // Clears an earlier failure of this kind, of either stage, so that an old report does not
  // outlive a new attempt.
  setFailure(kind, CleanupModelFailure::Stage::load, std::nullopt);
  makePrivateFolder(modelsDirectory());
  const CleanupModelDescriptor row = descriptor(kind);
  const QString modelFile =
      kind == LocalCleanupModelKind::custom ? customPath : QDir(modelsDirectory()).filePath(row.fileName);
  log(DebugLogCategory::model, QStringLiteral("Loading local cleanup model %1.").arg(row.displayName));

  if (kind == LocalCleanupModelKind::custom) {
    if (customPath.isEmpty() || !QFileInfo::exists(customPath)) {
      setErrorMessage(QStringLiteral("Custom model file not found. Please select a valid .gguf file."));
      setState(CleanupModelState::error());
      co_return;
    }
  } else if (!QFileInfo::exists(modelFile)) {
    // Must be read before downloadModel() runs, because that call adds an entry for this kind
    // itself.
    const bool joined = downloadsInFlight.contains(kind);
    const Result<void> downloaded = co_await downloadModel(kind, row.url, modelFile, true);
    if (!self) co_return;
    // A load request that started the download loads the model, and this one waits for that
    // load; a download that was fetching the file on its own leaves the load to this one.
    const bool fetchedOnItsOwn = modelState.state == CleanupModelState::Case::downloading && modelState.kind == kind;
    // If downloadModelFile() began the fetch, the state is still `downloading` for this kind, and
    // this call does the loading. If another load began it and has moved on to loadingModel,
    // starting a second load would put the model in memory twice, so this call goes back to
    // waiting.
    if (joined && downloaded.ok() && !fetchedOnItsOwn) {
      co_await ensureLoaded(kind, false);
      co_return;
    }
    if (!downloaded.ok()) {
      reportFailedDownload(kind, row, downloaded.error());
      co_return;
    }
    emit installedModelKindsChanged();
  }

  // From here on other callers wait in the loop above. When no download was needed, there is no
  // co_await between that check and this line; adding one would let two callers both start a load.
  setState(CleanupModelState::loadingModel(kind));
  loadStartedAt = clock->uptimeSeconds();
  // The previous model goes only now, so it served dictations during the download.
  releaseActiveModel();
  Result<std::shared_ptr<LlamaChatModel>> loaded = co_await loadModel(modelFile, row);
  if (!self) co_return;
  // A downloaded file the engine refuses would fail every start: it is set aside (kept as
  // "<file>.damaged") and fetched again, at most twice. The user's own file is never touched.
  int refetches = 0;
  // setAside() has to stand last. The && chain reaches it only when the other conditions hold, so
  // the file is moved away only if a new download follows. If the move fails, the loop ends and
  // the error is reported below.
  while (!loaded.ok() && kind != LocalCleanupModelKind::custom && EngineFailure::fileFault(loaded.error()) &&
         refetches < maxDamagedFileRefetches && setAside(modelFile)) {
    ++refetches;
    emit installedModelKindsChanged();
    log(DebugLogCategory::model,
        QStringLiteral("Local cleanup model %1 could not be loaded: %2 Set aside as damaged; downloading it again "
                       "(%3 of %4).")
            .arg(row.displayName, loaded.error().message)
            .arg(refetches)
            .arg(maxDamagedFileRefetches));
    const Result<void> downloaded = co_await downloadModel(kind, row.url, modelFile, true);
    if (!self) co_return;
    if (!downloaded.ok()) {
      reportFailedDownload(kind, row, downloaded.error());
      co_return;
    }
    emit installedModelKindsChanged();
    setState(CleanupModelState::loadingModel(kind));
    // The start time is taken anew, so a dictation's waiting limit counts from this load and not
    // from the one that failed.
    loadStartedAt = clock->uptimeSeconds();
    loaded = co_await loadModel(modelFile, row);
    if (!self) co_return;
  }
  if (loaded.ok()) {
    // Model and kind are in place before the state turns to ready, so a handler of stateChanged
    // already finds them. The damaged copy is removed only if this call has set one aside.
    activeLLM = std::move(loaded.value());
    activeKind = kind;
    if (refetches > 0) QFile::remove(modelFile + kSetAsideSuffix);
    setState(CleanupModelState::ready());
    setErrorMessage(std::nullopt);
    log(DebugLogCategory::model, QStringLiteral("Local cleanup model ready: %1.").arg(row.displayName));
    co_return;
  }
  const DomainError& error = loaded.error();
  QString message = kLoadFailedMessage;
  if (refetches > 0 && EngineFailure::fileFault(error)) {
    // Refused three times: the hub's copy is at fault. The last one is kept for a look, out of the
    // way, so the next load fetches it afresh.
    setAside(modelFile);
    emit installedModelKindsChanged();
    message = QStringLiteral(
                  "The cleanup model file %1 could not be loaded, also after downloading it %2 more times: %3 The "
                  "last copy is kept as %4.")
                  .arg(QFileInfo(modelFile).fileName())
                  .arg(refetches)
                  .arg(error.message, modelFile + kSetAsideSuffix);
  } else if (EngineFailure::find(error, EngineFailure::noChatTemplate)) {
    message = QStringLiteral(
        "The selected model has no chat template, so it cannot clean up text. Please select "
        "another .gguf file.");
  }
  // Message and failure are set before the state, so a handler that reacts to the error state
  // reads the matching reason.
  setErrorMessage(message);
  setFailure(kind, CleanupModelFailure::Stage::load, error);
  setState(CleanupModelState::error());
  log(DebugLogCategory::model,
      QStringLiteral("Local cleanup model unavailable: %1: %2").arg(row.displayName, error.message));
}

// Returns true only if the file was really moved. The older copy is removed first because
// QFile::rename() does not overwrite an existing file; at most one damaged copy per model remains.
bool TextCleanupManager::setAside(const QString& modelFile) {
  if (!QFileInfo(modelFile).isFile()) return false;
  QFile::remove(modelFile + kSetAsideSuffix);
  return QFile::rename(modelFile, modelFile + kSetAsideSuffix);
}

void TextCleanupManager::reportFailedDownload(LocalCleanupModelKind kind, const CleanupModelDescriptor& row,
                                              const DomainError& error) {
  // A cancelled download is the user's wish and not a fault: the state goes back to idle, with no
  // message and no recorded failure.
  if (error.isNetwork(DomainError::cancelledCode)) {
    setState(CleanupModelState::idle());
    setErrorMessage(std::nullopt);
    log(DebugLogCategory::model, QStringLiteral("Cleanup model download cancelled: %1.").arg(row.displayName));
  } else {
    setErrorMessage(QStringLiteral("Failed to download cleanup model: ") + error.message);
    setFailure(kind, CleanupModelFailure::Stage::download, error);
    setState(CleanupModelState::error());
    // The message was set a few lines above, so the optional holds a value here.
    log(DebugLogCategory::model, *lastError);
  }
}

// Starts a load if none is running, then polls until it ends or the time limit is reached. Giving
// up ends only this wait: the load goes on, and a later dictation can use the model. The caller
// has to check the state to learn whether a model is ready.
QCoro::Task<> TextCleanupManager::loadForDictation(LocalCleanupModelKind kind) {
  QPointer<TextCleanupManager> self(this);
  // A QCoro task starts running at once, so when emplace() returns the load has reached its first
  // wait and the state already tells whether one is under way. The task is kept in a member
  // because the load may outlast this coroutine.
  if (modelState.state != CleanupModelState::Case::loadingModel) dictationLoad.emplace(ensureLoaded(kind, false));
  if (!self || modelState.state != CleanupModelState::Case::loadingModel) co_return;
  // The limit runs from the start of the load, not of this wait: a load that kept one dictation
  // waiting its whole limit keeps the next ones waiting not at all.
  while (modelState.state == CleanupModelState::Case::loadingModel) {
    const double waited = clock->uptimeSeconds() - loadStartedAt.value_or(clock->uptimeSeconds());
    // Worked out in milliseconds: with a limit of 10 s and a load that began 8.5 s ago, 10000 -
    // 8500 = 1500 are left. A load older than the limit gives zero or less, and the dictation goes
    // on at once.
    const qint64 left = dictationLoadWaitLimit.count() - qint64(waited * 1000.0);
    if (left <= 0) {
      log(DebugLogCategory::cleanup,
          QStringLiteral("The cleanup model is still loading after %1 s; this dictation goes on without cleanup.")
              .arg(double(dictationLoadWaitLimit.count()) / 1000.0));
      co_return;
    }
    // Sleeping for the shorter of the two keeps the last poll from overrunning the limit.
    co_await QCoro::sleepFor(std::min(loadPollInterval, std::chrono::milliseconds(left)));
    if (!self) co_return;
  }
}

// Fetches the file without loading it. The state is not published, so the active model keeps
// serving and progress shows only through downloadProgress() and downloadsChanged. A custom kind,
// or a file that is already there, counts as success.
QCoro::Task<Result<void>> TextCleanupManager::downloadModelFile(LocalCleanupModelKind kind) {
  if (kind == LocalCleanupModelKind::custom || !needsDownload(kind)) co_return Result<void>();
  QPointer<TextCleanupManager> self(this);
  makePrivateFolder(modelsDirectory());
  const CleanupModelDescriptor row = descriptor(kind);
  log(DebugLogCategory::model, QStringLiteral("Downloading local cleanup model %1.").arg(row.displayName));
  setFailure(kind, CleanupModelFailure::Stage::download, std::nullopt);
  const Result<void> downloaded =
      co_await downloadModel(kind, row.url, QDir(modelsDirectory()).filePath(row.fileName), false);
  if (!self) co_return downloaded;
  // A cancellation is returned to the caller and logged, but not kept as the last failure.
  if (!downloaded.ok() && !downloaded.error().isNetwork(DomainError::cancelledCode)) {
    setFailure(kind, CleanupModelFailure::Stage::download, downloaded.error());
  }
  if (downloaded.ok()) {
    emit installedModelKindsChanged();
    log(DebugLogCategory::model, QStringLiteral("Local cleanup model downloaded: %1.").arg(row.displayName));
  } else {
    log(DebugLogCategory::model, QStringLiteral("Failed to download cleanup model: ") + downloaded.error().message);
  }
  co_return downloaded;
}

// Empty has two meanings: no download of this kind is running, or one is running that has not
// reported progress yet.
std::optional<double> TextCleanupManager::downloadProgress(LocalCleanupModelKind kind) const {
  const auto found = downloadsInFlight.find(kind);
  return found == downloadsInFlight.end() ? std::nullopt : found->second.progress;
}

// Runs at most one download per kind; a second caller for the same kind joins the first and gets
// its result. `publishState` tells whether modelState shows the download. Strings are taken by
// value because they must last through the waits.
QCoro::Task<Result<void>> TextCleanupManager::downloadModel(LocalCleanupModelKind kind, QString address,
                                                            QString destination, bool publishState) {
  if (!CleanupModelDownload::parseAddress(address)) {
    co_return DomainError(QString::fromLatin1(DomainError::networkDomain), CleanupModelDownload::badAddress,
                          QStringLiteral("The model address is not a valid URL."));
  }
  if (auto running = downloadsInFlight.find(kind); running != downloadsInFlight.end()) {
    // The future is copied out of the entry, because the owner of the download erases that entry
    // before it delivers the result.
    QFuture<Result<void>> joined = running->second.result;
    if (publishState) {
      // The load now waits for this file: `state` follows its progress from here on.
      activeDownload = running->second.serial;
      setState(CleanupModelState::downloading(kind, running->second.progress.value_or(0.0)));
    }
    co_await joined;
    // A promise destroyed before it got a result finishes its future empty; result() must not be
    // called then, so this counts as a cancellation.
    co_return joined.resultCount() > 0 ? joined.result() : Result<void>(DomainError::cancelled());
  }
  if (publishState) setState(CleanupModelState::downloading(kind, 0.0));
  if (!modelHub) {
    co_return DomainError(QStringLiteral("Wendril.CleanupModel"), CleanupModelDownload::fileError,
                          QStringLiteral("No model hub is available."));
  }
  // Tells successive downloads of one kind apart, so a late progress report of an earlier one
  // cannot change the entry of its successor.
  const quint64 serial = ++downloadSerial;
  if (publishState) activeDownload = serial;
  auto cancellation = std::make_shared<CancellationToken>();
  QPointer<TextCleanupManager> self(this);
  // Reports come on the hub client's thread; each one is applied in a main-thread task of its
  // own, and only while this download runs.
  ProgressHandler progress = [self, serial, kind](double fraction) {
    postToMainThread(self.data(), [self, serial, kind, fraction] {
      // Written as a negated range check so that NaN is refused too: comparisons with NaN are
      // false, and a test for below 0 or above 1 would let it through.
      if (!self || !(fraction >= 0.0 && fraction <= 1.0)) return;
      const auto running = self->downloadsInFlight.find(kind);
      if (running == self->downloadsInFlight.end() || running->second.serial != serial) return;
      running->second.progress = fraction;
      emit self->downloadsChanged();
      // Other downloads update only their own entry; the published state follows the one a load is
      // waiting for.
      if (self->activeDownload == serial) self->setState(CleanupModelState::downloading(kind, fraction));
    });
  };
  auto shared = std::make_shared<QPromise<Result<void>>>();
  shared->start();
  // Entered before the transfer starts, so a request that arrives during it finds this entry and
  // joins.
  downloadsInFlight[kind] = DownloadInFlight{shared->future(), cancellation, serial, std::nullopt};
  emit downloadsChanged();
  Result<void> result =
      co_await CleanupModelDownload::run(*modelHub, address, destination, std::move(progress), cancellation);
  // If the manager is gone, only the bookkeeping is skipped: the result below still reaches those
  // who joined, as it uses locals alone.
  if (self) {
    if (const auto running = downloadsInFlight.find(kind);
        running != downloadsInFlight.end() && running->second.serial == serial) {
      downloadsInFlight.erase(running);
    }
    if (activeDownload == serial) activeDownload.reset();
    emit downloadsChanged();
  }
  // Delivered after the entry is erased, so a joined caller that resumes does not find the
  // finished download still listed.
  shared->addResult(result);
  shared->finish();
  co_return result;
}

QCoro::Task<Result<std::shared_ptr<LlamaChatModel>>> TextCleanupManager::loadModel(QString modelFile,
                                                                                   CleanupModelDescriptor descriptor) {
  if (!llamaChat) {
    co_return DomainError(QStringLiteral("Wendril.CleanupModel"), CleanupModelDownload::fileError,
                          QStringLiteral("No language model engine is available."));
  }
  LlamaModelOptions options;
  options.modelPath = modelFile;
  // The row's token count becomes the size of the model's context, so 2048 in the table means
  // prompt and answer share 2048 tokens.
  options.contextSize = descriptor.maxTokenCount;
  // A fresh seed per load, so sampling does not repeat the same random sequence after each start.
  options.sampler.seed = QRandomGenerator::system()->generate();
  options.sampler.topK = 40;
  options.sampler.topP = 0.95;
  // Every cleanup samples at 0.1; nothing ever generates at a creation default.
  options.sampler.temperature = 0.1;
  options.sampler.repeatPenalty = 1.2;
  options.sampler.repeatLastTokens = 64;
  co_return co_await llamaChat->load(options);
}

// Looks at the disk alone and ignores the availability overrides. The custom kind has no address
// to fetch from, so the answer for it is no, even if its file is missing.
bool TextCleanupManager::needsDownload(LocalCleanupModelKind kind) const {
  if (kind == LocalCleanupModelKind::custom) return false;
  return !QFileInfo::exists(QDir(modelsDirectory()).filePath(descriptor(kind).fileName));
}

void TextCleanupManager::releaseActiveModel() {
  // The context no longer holds what was prefilled, whatever comes next.
  preparedContext.reset();
  activeKind.reset();
  // The member is emptied first, so the local pointer is the only reference unless a user of the
  // model holds another. With a copy instead, the count would be at least 2 and unload() would not
  // be called.
  std::shared_ptr<LlamaChatModel> model = std::exchange(activeLLM, nullptr);
  // A generation or prefill still using the model holds its own reference and lets it go
  // when done; otherwise it is freed now.
  if (model && model.use_count() == 1) model->unload();
}

void TextCleanupManager::unloadModels() {
  releaseActiveModel();
  setState(CleanupModelState::idle());
  setErrorMessage(std::nullopt);
  log(DebugLogCategory::model, QStringLiteral("Unloaded local cleanup models."));
}

// Deletes the downloaded file of a built-in kind. If that kind is active, the model is also
// released and the state set to idle, even when no file could be removed.
Result<void> TextCleanupManager::deleteModel(LocalCleanupModelKind kind) {
  const CleanupModelDescriptor row = descriptor(kind);
  if (kind == LocalCleanupModelKind::custom) {
    // The user's own file is theirs: it is never deleted here.
    return DomainError(QStringLiteral("Wendril.CleanupModel"), CleanupModelDownload::fileError,
                       QStringLiteral("Nothing was removed: ") + row.displayName +
                           QStringLiteral(" is your own file and stays where it is."));
  }
  const QString path = QDir(modelsDirectory()).filePath(row.fileName);
  const bool present = QFileInfo::exists(path);
  // An object is used instead of the static remove() because the message below needs its
  // errorString().
  QFile file(path);
  const bool removed = present && file.remove();
  if (activeKind == kind) {
    releaseActiveModel();
    setState(CleanupModelState::idle());
    setErrorMessage(std::nullopt);
  }
  emit installedModelKindsChanged();
  if (removed) return Result<void>();
  const QString message =
      present ? QStringLiteral("Nothing was removed: %1 could not be deleted (%2).")
                    .arg(row.displayName, file.errorString())
              : QStringLiteral("Nothing was removed: no downloaded file of %1 was found.").arg(row.displayName);
  log(DebugLogCategory::model, message);
  return DomainError(QStringLiteral("Wendril.CleanupModel"), CleanupModelDownload::fileError, message);
}

// The model goes first, then the backend it runs on.
void TextCleanupManager::shutdownBackend() {
  unloadModels();
  releaseBackend();
  log(DebugLogCategory::model, QStringLiteral("Shutdown llama backend."));
}

void TextCleanupManager::releaseBackend() {
  // When set, the override stands in for the engine's own release; the two are not both called.
  if (backendShutdownOverride) {
    backendShutdownOverride();
  } else if (llamaChat) {
    llamaChat->releaseBackend();
  }
}

// Does nothing when no cancellation token is set.
void TextCleanupManager::cancelGeneration() {
  if (generationCancellation) generationCancellation->cancel();
}

// An equal state sends no signal, so setting the same state again is harmless, and a repeated
// progress value does not wake the listeners.
void TextCleanupManager::setState(const CleanupModelState& state) {
  if (modelState == state) return;
  modelState = state;
  emit stateChanged();
}

// Keeps one failure, the latest of any kind. Without an error it clears, but only if the kept
// failure belongs to `kind`: a new attempt at one model leaves another model's failure in place.
// The stage plays no part in clearing.
void TextCleanupManager::setFailure(LocalCleanupModelKind kind, CleanupModelFailure::Stage stage,
                                    std::optional<DomainError> error) {
  if (!error) {
    if (!failure || failure->kind != kind) return;
    failure.reset();
  } else {
    failure = CleanupModelFailure{kind, stage, std::move(*error)};
  }
  emit lastFailureChanged();
}

void TextCleanupManager::setErrorMessage(const std::optional<QString>& message) {
  if (lastError == message) return;
  lastError = message;
  emit errorMessageChanged();
}

void TextCleanupManager::log(DebugLogCategory category, const QString& line) const {
  if (debugLogger) debugLogger(category, line);
}

void TextCleanupManager::persistSelectedCleanupModelKind() {
  // Stored in the raw form that the constructor turns back into a kind.
  defaults.setValue(selectedCleanupModelKindKey, rawValue(selectedKind));
}

void TextCleanupManager::persistCustomModelPath() { defaults.setValue(customCleanupModelPathKey, customPath); }

}  // namespace wendril
