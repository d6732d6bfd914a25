#pragma once

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/DebugLog.h"
#include "core/SerialQueue.h"
#include "platform/CancellationToken.h"
#include "platform/DomainError.h"
#include "platform/ModelHubClient.h"
#include "platform/Result.h"
#include "platform/SpeechToolkitEngine.h"
#include "platform/WhisperEngine.h"
#include "speech/SpeechModelDescriptor.h"
#include "speech/SpeechTranscriptionOutcome.h"

namespace wendril {

enum class ModelManagerState { idle, loading, ready, error };

// Owns the one speech recogniser loaded at a time, chosen by catalogue name: loads it
// (downloading missing files first), publishes its state, the download progress and the last
// load error, and transcribes with it. Lives on the main thread and publishes only there;
// engine calls go out from its own queue and are awaited.
class ModelManager : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* errorDomain = "Wendril.ModelManager";

  // Replaces the engine loaders entirely (tests).
  using ModelLoadOverride = std::function<QFuture<Result<void>>(const SpeechModelDescriptor&)>;
  // Replaces the wait before retrying a timed-out load (tests).
  using LoadRetryDelayOverride = std::function<QFuture<void>()>;

  // The engines and the hub client must outlive the manager.
  ModelManager(WhisperEngine& whisperEngine, SpeechToolkitEngine& toolkitEngine, ModelHubClient& hub,
               QString modelName = SpeechModelDescriptor::defaultModelName, ModelLoadOverride modelLoadOverride = {},
               LoadRetryDelayOverride loadRetryDelayOverride = {}, QObject* parent = nullptr);
  ~ModelManager() override;

  ModelManagerState state() const { return currentState; }
  std::optional<double> downloadProgress() const { return currentDownloadProgress; }
  // Views bind the progress, so it can be written from outside too.
  void setDownloadProgress(std::optional<double> fraction);
  const std::optional<DomainError>& error() const { return currentError; }
  // The row whose engine is loaded (ready) or loading.
  const QString& modelName() const { return currentModelName; }

  // Loads the named row (the current one when no name is given). Never fails: read state()
  // and error() afterwards. A request made while a load runs is loaded once that load ends
  // (the latest request wins) and returns when it has.
  QCoro::Task<> loadModel(std::optional<QString> name = std::nullopt);
  // Transcribes 16 kHz mono samples with the loaded engine; nothing when there is nothing to
  // transcribe, no engine, no text, or a failure (logged).
  QCoro::Task<std::optional<QString>> transcribe(std::vector<float> samples, std::optional<QString> language);
  // The same, with the engine's failure when it failed. An engine that stopped under the call (it
  // crashed) is given the samples once more, on a fresh engine, when `retryAfterCrash` is set.
  QCoro::Task<SpeechTranscriptionOutcome> transcribeReportingFailure(std::vector<float> samples,
                                                                     std::optional<QString> language,
                                                                     bool retryAfterCrash = true);
  // Drops every loaded engine; the caller sets the state.
  void unloadModel();

  // The rows offered on this system, fixed when the manager is made.
  const QList<SpeechModelDescriptor>& availableModels() const { return availableModelRows; }
  static QString modelFolderURL();
  bool isModelDownloaded(const SpeechModelDescriptor& row) const;
  QSet<QString> downloadedModelNames() const;
  // Deletes the row's files; deleting the current row also unloads it and returns to idle.
  // Fails, saying why, when no files were there or they could not be deleted.
  Result<void> deleteModel(const SpeechModelDescriptor& row);

  // Whether a load failure was a time-out (retried once, as is a load that ended its engine).
  static bool isTimeout(const DomainError& error);
  // How often a downloaded file that the engine refuses is set aside and fetched again in one load.
  static constexpr int maxDamagedFileRefetches = 2;
  static WhisperDecodingOptions whisperDecodingOptions(const std::optional<QString>& language);

  DebugLogger debugLogger;
  // The wait before retrying a timed-out load.
  std::chrono::milliseconds loadRetryDelay{500};

  // The loaded engines; only the ones of the current row's backend are set.
  std::shared_ptr<WhisperRecognizer> whisperPipeline;
  std::shared_ptr<ParakeetRecognizer> toolkitAsrManager;
  std::shared_ptr<ParakeetModels> toolkitAsrModels;
  std::shared_ptr<Qwen3AsrRecognizer> qwen3AsrManagerStorage;

 signals:
  void stateChanged();
  void downloadProgressChanged();
  void errorChanged();
  // Any published value changed, or the models on disk did.
  void changed();
  // A load, and every request queued behind it, has ended.
  void loadSettled();

 private:
  struct LoadedEngines {
    std::shared_ptr<WhisperRecognizer> whisper;
    std::shared_ptr<ParakeetModels> parakeetModels;
    std::shared_ptr<ParakeetRecognizer> parakeet;
    std::shared_ptr<Qwen3AsrRecognizer> qwen3Asr;
  };

  QCoro::Task<> loadRow(QString name);
  QCoro::Task<Result<LoadedEngines>> attemptLoad(SpeechModelDescriptor row, quint64 generation);
  // Sets aside the downloaded files of the row that `error` blames (all of them when it names
  // none); the files set aside, none when the fault is in no file of ours.
  QStringList setAsideDamagedFiles(const SpeechModelDescriptor& row, const DomainError& error);
  static QString fileNames(const QStringList& files);
  static QString damagedCopyNames(const QStringList& files);
  QCoro::Task<Result<LoadedEngines>> backendLoad(SpeechModelDescriptor row);
  QCoro::Task<Result<LoadedEngines>> loadWhisper(SpeechModelDescriptor row);
  QCoro::Task<Result<LoadedEngines>> loadParakeet(SpeechModelDescriptor row);
  QCoro::Task<Result<LoadedEngines>> loadQwen3Asr(SpeechModelDescriptor row);
  QCoro::Task<Result<void>> downloadIfMissing(const SpeechModelDescriptor& row);
  // One pass of the loaded engine of `row` over the samples; nothing without an engine.
  QCoro::Task<std::optional<Result<QString>>> engineTranscription(SpeechModelDescriptor row,
                                                                  std::shared_ptr<const std::vector<float>> audio,
                                                                  std::optional<QString> language);

  // Makes the engine call on the engine queue, so it never starts on the main thread.
  template <typename T, typename Call>
  QCoro::Task<Result<T>> callEngine(Call call);
  // Lets the last reference to an engine go on the engine queue, after queued calls.
  void releaseOnEngineQueue(LoadedEngines engines);

  // Reports of one step (a download or an engine load), made on any thread, applied in order
  // on the main thread.
  struct ProgressStep;
  ProgressHandler progressReporter();
  static void applyReportedProgress(ModelManager& manager, ProgressStep& step);
  void endProgressStep();
  void setState(ModelManagerState state);
  void setError(std::optional<DomainError> error);
  void log(const QString& message) const;

  WhisperEngine& whisperEngine;
  SpeechToolkitEngine& toolkitEngine;
  ModelHubClient& hub;
  ModelLoadOverride modelLoadOverride;
  LoadRetryDelayOverride loadRetryDelayOverride;

  ModelManagerState currentState = ModelManagerState::idle;
  std::optional<double> currentDownloadProgress;
  std::optional<DomainError> currentError;
  QString currentModelName;
  QList<SpeechModelDescriptor> availableModelRows;

  bool loadRunning = false;
  // The row the running load is for, unless its outcome is to be dropped.
  std::optional<QString> liveLoadName;
  std::optional<QString> pendingModelName;
  // Bumped when the running load's outcome must be dropped (its row was deleted).
  quint64 loadGeneration = 0;
  std::shared_ptr<CancellationToken> loadCancellation;
  // Bumped when a download step ends, so late progress reports are dropped.
  std::shared_ptr<ProgressStep> currentProgressStep;

  SerialQueue engineQueue{QStringLiteral("Wendril.ModelManager.engine")};
};

}  // namespace wendril
