#pragma once

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cleanup/CleanupModelDescriptor.h"
#include "cleanup/CleanupModelFailure.h"
#include "cleanup/CleanupModelProbeRawResult.h"
#include "cleanup/CleanupModelProbeThinkingMode.h"
#include "cleanup/CleanupModelState.h"
#include "cleanup/CleanupProbeExecutionGate.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "cleanup/PreparedPromptContext.h"
#include "cleanup/TextCleaningManaging.h"
#include "core/DebugLog.h"
#include "platform/CancellationToken.h"
#include "platform/Result.h"
#include "platform/Scheduler.h"

namespace wendril {

class Clock;
class LlamaChat;
class LlamaChatModel;
class ModelHubClient;
class SettingsStore;

// The local cleanup engine: the model catalogue and the user's choice of model, the
// published model state, downloading and loading the model, and the generations and
// prompt prefills that take turns on it. Main thread only.
class TextCleanupManager : public QObject, public TextCleaningManaging {
  Q_OBJECT

 public:
  static inline const QString selectedCleanupModelKindKey = QStringLiteral("selectedCleanupModelKind");
  static inline const QString customCleanupModelPathKey = QStringLiteral("customCleanupModelPath");
  // The model hub's base address: the same setting the speech models download through.
  static inline const QString modelHubBaseURLKey = QStringLiteral("modelHubBaseURL");
  static inline const QString defaultModelHubBaseAddress = QStringLiteral("https://huggingface.co");
  static constexpr LocalCleanupModelKind defaultCleanupModelKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  // Cut marks the prompt prefill places in a rendering of the chat template.
  static inline const QString systemPrefillMarker = QStringLiteral("<|wendril-system-prefill-split|>");
  static inline const QString userPrefillMarker = QStringLiteral("<|wendril-user-prefill-split|>");

  // Replaces the model in a generation (user message, system prompt, kind, thinking mode).
  using ProbeExecutionOverride = std::function<QCoro::Task<CleanupModelProbeRawResult>(
      QString, QString, LocalCleanupModelKind, CleanupModelProbeThinkingMode)>;

  // Reads the stored choice (an initial kind wins, an unknown text falls back to the
  // default) and the custom path, and writes the chosen kind back at once. A non-empty
  // availability map alone decides which built-in kinds count as installed. Without a chat
  // engine every load fails; without a hub client every download does.
  explicit TextCleanupManager(SettingsStore& defaults, std::optional<LocalCleanupModelKind> initialKind = std::nullopt,
                              std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides = {},
                              QObject* parent = nullptr);
  TextCleanupManager(SettingsStore& defaults, LlamaChat* llamaChat, ModelHubClient* modelHub,
                     std::optional<LocalCleanupModelKind> initialKind = std::nullopt,
                     std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides = {},
                     ProbeExecutionOverride probeExecutionOverride = {},
                     std::function<void()> backendShutdownOverride = {}, QObject* parent = nullptr);
  ~TextCleanupManager() override;

  // The catalogue row of a kind: a copy of the built-in row (its address on the hub named
  // by the "modelHubBaseURL" setting), or the user's file.
  CleanupModelDescriptor descriptor(LocalCleanupModelKind kind) const;
  // Where built-in model files live (not created here).
  static QString modelsDirectory();
  // Kinds that can be loaded without a download.
  std::set<LocalCleanupModelKind> installedModelKinds() const;

  LocalCleanupModelKind selectedCleanupModelKind() const { return selectedKind; }
  // Stores the choice at once; loads nothing.
  void setSelectedCleanupModelKind(LocalCleanupModelKind kind);
  const QString& customModelPath() const { return customPath; }
  // Stores the path at once, unchanged and unchecked.
  void setCustomModelPath(const QString& path);

  const CleanupModelState& state() const { return modelState; }
  const std::optional<QString>& errorMessage() const { return lastError; }
  // The last download or load that failed (a cancelled download is no failure), until that
  // kind is fetched or loaded again. Downloads started on their own count too.
  const std::optional<CleanupModelFailure>& lastFailure() const { return failure; }
  // The kind of the loaded model, if one is loaded.
  std::optional<LocalCleanupModelKind> activeLoadedModelKind() const { return activeKind; }

  // Makes `kind` the loaded model, downloading its file first when it is missing. Never
  // throws; afterwards the kind is loaded and `state` is ready, or a download was already
  // under way and nothing changed, or `state` is error (with errorMessage), or idle after a
  // cancelled download.
  QCoro::Task<> ensureModelLoaded(LocalCleanupModelKind kind);
  // Fetches a built-in kind's file without loading it: the loaded model and `state` stay as
  // they are, so the model in use goes on serving dictations. Joins a download of that file
  // already under way; done at once when the file is there. Progress is downloadProgress(kind).
  QCoro::Task<Result<void>> downloadModelFile(LocalCleanupModelKind kind);
  // Whether the kind's file is being fetched, for a load or on its own.
  bool isDownloading(LocalCleanupModelKind kind) const { return downloadsInFlight.contains(kind); }
  // The fraction of that download done; absent until its first report, or when none runs.
  std::optional<double> downloadProgress(LocalCleanupModelKind kind) const;
  // Releases the loaded model and goes idle; a download or load under way goes on.
  void unloadModels();
  // Removes a built-in kind's file; unloads it silently when it is the loaded one. Fails,
  // saying why, when there was no file to remove or it could not be removed.
  Result<void> deleteModel(LocalCleanupModelKind kind);
  // At termination: unloads, then releases the chat engine's backend.
  void shutdownBackend();
  // Releases the chat engine's backend (or runs the override) and nothing else.
  void releaseBackend();
  // Asks the generation in flight, if any, to stop; it ends as a failed generation.
  void cancelGeneration();
  // True from when a generation holds the gate until it has ended.
  bool isGenerating() const { return generationCancellation != nullptr; }

  // One generation (absent prompt: the default prompt; absent kind: the selected kind),
  // answered with the trimmed text; throws CleanupBackendError. It loads a model whose file
  // is present but never waits for a download: a model that is not on disk yet, or still
  // downloading, makes it throw `unavailable` at once.
  QCoro::Task<QString> cleanup(QString userMessage, std::optional<QString> systemPrompt,
                               std::optional<LocalCleanupModelKind> modelKind) override;
  // One gated, time-limited generation with the loaded model of `kind`. The limit covers the
  // wait at the gate as well; past it the caller gets TimeLimitExceeded at once while the
  // generation, asked to stop, keeps the gate until it has ended.
  QCoro::Task<CleanupModelProbeRawResult> runGeneration(QString userMessage, QString systemPrompt,
                                                        LocalCleanupModelKind kind,
                                                        CleanupModelProbeThinkingMode thinkingMode);

  // Starts evaluating the chat template up to the end of `systemPrompt` into the model of
  // `modelKind` (absent: the selected kind), unless that is already prepared; an empty
  // prompt drops any prepared context. Returns at once.
  void schedulePromptPrefill(const QString& systemPrompt, std::optional<LocalCleanupModelKind> modelKind);
  // Forgets the prefill task (a running one still finishes) and drops the prepared context.
  void cancelPromptPrefill();
  const std::optional<PreparedPromptContext>& preparedPromptContext() const { return preparedContext; }
  bool hasPromptPrefillTask() const { return promptPrefillTask.has_value(); }

  DebugLogger debugLogger;
  const std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides;
  const ProbeExecutionOverride probeExecutionOverride;
  const std::function<void()> backendShutdownOverride;
  // How long a generation may take before it is cancelled.
  std::chrono::milliseconds generationTimeLimit{15000};
  // How often a load request looks again while another load runs.
  std::chrono::milliseconds loadPollInterval{100};
  // The longest a dictation waits for a model load; past it the dictation goes on without
  // cleanup and the load goes on for later ones.
  std::chrono::milliseconds dictationLoadWaitLimit{15000};
  const Clock* clock;
  // Where the generation time limit runs (tests move it by hand).
  Scheduler* scheduler;
  // How often a downloaded file that the engine refuses is set aside and fetched again in one load.
  static constexpr int maxDamagedFileRefetches = 2;

 signals:
  void selectedCleanupModelKindChanged();
  void customModelPathChanged();
  void stateChanged();
  void errorMessageChanged();
  void lastFailureChanged();
  // A model file came or went.
  void installedModelKindsChanged();
  // A download started, progressed or ended.
  void downloadsChanged();
  // A generation let go of the model.
  void generationEnded();

 private:
  struct GenerationRun;
  // The part of a generation behind the gate; it runs to its end even when its caller stopped
  // waiting. Static: it may outlive the manager.
  static QCoro::Task<CleanupModelProbeRawResult> gatedGeneration(QPointer<TextCleanupManager> self,
                                                                 std::shared_ptr<GenerationRun> run,
                                                                 QString userMessage, QString systemPrompt,
                                                                 LocalCleanupModelKind kind,
                                                                 CleanupModelProbeThinkingMode thinkingMode,
                                                                 std::shared_ptr<CancellationToken> cancellation);
  // Stops the engine that holds the model past a caller's limit; it starts again on next use.
  void replaceHungEngine();
  QCoro::Task<> ensureLoaded(LocalCleanupModelKind kind, bool allowDownload);
  // `publishState`: the download is for a load, and `state` shows it.
  QCoro::Task<Result<void>> downloadModel(LocalCleanupModelKind kind, QString address, QString destination,
                                          bool publishState);
  QCoro::Task<Result<std::shared_ptr<LlamaChatModel>>> loadModel(QString modelFile, CleanupModelDescriptor descriptor);
  // Loads `kind` for a dictation, waiting for the load at most `dictationLoadWaitLimit`.
  QCoro::Task<> loadForDictation(LocalCleanupModelKind kind);
  QCoro::Task<> prefillPromptTask(QString systemPrompt, LocalCleanupModelKind kind);
  bool needsDownload(LocalCleanupModelKind kind) const;
  // Renames a refused model file to "<file>.damaged", replacing an earlier one; false when
  // there is no file to move or it cannot be moved.
  static bool setAside(const QString& modelFile);
  void reportFailedDownload(LocalCleanupModelKind kind, const CleanupModelDescriptor& row, const DomainError& error);
  void releaseActiveModel();
  void setState(const CleanupModelState& state);
  void setErrorMessage(const std::optional<QString>& message);
  // Records a failure of `kind`; with no error, forgets one of that kind.
  void setFailure(LocalCleanupModelKind kind, CleanupModelFailure::Stage stage, std::optional<DomainError> error);
  void log(DebugLogCategory category, const QString& line) const;
  void persistSelectedCleanupModelKind();
  void persistCustomModelPath();

  SettingsStore& defaults;
  LlamaChat* llamaChat = nullptr;
  ModelHubClient* modelHub = nullptr;
  LocalCleanupModelKind selectedKind = defaultCleanupModelKind;
  QString customPath;
  CleanupModelState modelState;
  std::optional<QString> lastError;
  std::optional<CleanupModelFailure> failure;
  std::shared_ptr<LlamaChatModel> activeLLM;
  std::optional<LocalCleanupModelKind> activeKind;
  std::shared_ptr<CleanupProbeExecutionGate> probeExecutionGate = std::make_shared<CleanupProbeExecutionGate>();
  std::optional<QCoro::Task<>> promptPrefillTask;
  // A load a dictation started; it runs on after the dictation stopped waiting.
  std::optional<QCoro::Task<>> dictationLoad;
  // When the load under way started, on `clock`.
  std::optional<double> loadStartedAt;
  std::optional<PreparedPromptContext> preparedContext;
  // One download per model file: a second request for it joins the first.
  struct DownloadInFlight {
    QFuture<Result<void>> result;
    std::shared_ptr<CancellationToken> cancellation;
    quint64 serial = 0;
    std::optional<double> progress;
  };
  std::map<LocalCleanupModelKind, DownloadInFlight> downloadsInFlight;
  quint64 downloadSerial = 0;
  // The download `state` shows: progress reports of any other do not touch it.
  std::optional<quint64> activeDownload;
  // The generation in flight; the gate lets only one run.
  std::shared_ptr<CancellationToken> generationCancellation;
  // That generation, once it has outlived its caller's time limit.
  std::shared_ptr<GenerationRun> overdueGeneration;
};

}  // namespace wendril
