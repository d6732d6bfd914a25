#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "app/AppServices.h"
#include "app/AppStatus.h"
#include "app/CleanupPass.h"
#include "app/PerformanceTrace.h"
#include "app/RecordingOCRPrefetch.h"
#include "capture/OCRContext.h"
#include "cleanup/CleanupPromptBuilder.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "core/DebugLog.h"
#include "core/SerialQueue.h"
#include "input/ChordAction.h"
#include "input/KeyChord.h"
#include "lab/TranscriptionLabRunner.h"
#include "paste/TextPaster.h"
#include "platform/DomainError.h"
#include "speech/DiarizationSummary.h"
#include "speech/RecognizedVoiceStore.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/SpeakerIdentityInput.h"
#include "speech/SpeakerIdentityResolver.h"
#include "speech/SpeakerIdentityStores.h"
#include "speech/SpeechModelDescriptor.h"
#include "speech/SpeechTranscriptionOutcome.h"
#include "speech/TranscriptionLabSpeakerProfileStore.h"

namespace wendril {

class CleanupPass;
class Clock;
class ContextBundlerRecording;
class FennowChatBackend;
class FennowChatSession;
class FennowChatWindowControlling;
class HttpSends;
class TrelloHandOff;
class CopyHistoryRecording;
class CopyHistoryStore;
class CredentialCache;
class CorrectionStore;
class PostPasteLearningCoordinator;
class DebugLogStore;
class RecordingSessionCoordinator;
class RecordingSessionFactory;
class SpeakerIdentityEngine;
class SpeakerTagging;
class RecordingTranscriptionSession;
class Scheduler;
class TextCleaner;
class TextCleanupManager;
class TranscriptionLabArchiving;
class DebugLogWindowController;
class MediaPlaybackController;
class ModelManager;
class RecordingOverlayController;
class SecretStore;
class SettingsStore;
class SoundEffects;
class SpeechTranscriber;
class UsageStatsStore;

// The single coordinator: the dictation status and the user's settings. Main thread only.
//
// Bound settings are read from and written to the settings store on every access; a key
// never written reads as its default. Mirrored settings are read once at construction,
// written back at once, and from then on the in-memory value is the truth and each setter
// writes it through. Credentials live in the secret store and are read from it in the
// background, once, at first need (see CredentialCache): a value found under a credential's
// name in the settings store is moved there, and removed from the settings store only once
// the secret store has taken it durably.
class AppState : public QObject {
  Q_OBJECT
  Q_PROPERTY(wendril::AppStatus status READ status WRITE setStatus NOTIFY statusChanged)
  Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(std::optional<QString> shortcutErrorMessage READ shortcutErrorMessage WRITE setShortcutErrorMessage NOTIFY
                 shortcutErrorMessageChanged)

  Q_PROPERTY(QString cleanupBackend READ cleanupBackend WRITE setCleanupBackend NOTIFY cleanupBackendChanged)
  Q_PROPERTY(bool frontmostWindowContextEnabled READ frontmostWindowContextEnabled WRITE
                 setFrontmostWindowContextEnabled NOTIFY frontmostWindowContextEnabledChanged)
  Q_PROPERTY(bool playSounds READ playSounds WRITE setPlaySounds NOTIFY playSoundsChanged)
  Q_PROPERTY(bool postPasteLearningEnabled READ postPasteLearningEnabled WRITE setPostPasteLearningEnabled NOTIFY
                 postPasteLearningEnabledChanged)
  Q_PROPERTY(
      bool ignoreOtherSpeakers READ ignoreOtherSpeakers WRITE setIgnoreOtherSpeakers NOTIFY ignoreOtherSpeakersChanged)

  Q_PROPERTY(bool cleanupEnabled READ cleanupEnabled WRITE setCleanupEnabled NOTIFY cleanupEnabledChanged)
  Q_PROPERTY(bool transcriptionLabEnabled READ transcriptionLabEnabled WRITE setTranscriptionLabEnabled NOTIFY
                 transcriptionLabEnabledChanged)
  Q_PROPERTY(QString cleanupPrompt READ cleanupPrompt WRITE setCleanupPrompt NOTIFY cleanupPromptChanged)
  Q_PROPERTY(QString speechModel READ speechModel WRITE setSpeechModel NOTIFY speechModelChanged)
  Q_PROPERTY(
      QString preferredLanguage READ preferredLanguage WRITE setPreferredLanguage NOTIFY preferredLanguageChanged)
  Q_PROPERTY(QString fennowChatHost READ fennowChatHost WRITE setFennowChatHost NOTIFY fennowChatHostChanged)
  Q_PROPERTY(QString fennowChatApiKey READ fennowChatApiKey WRITE setFennowChatApiKey NOTIFY fennowChatApiKeyChanged)
  Q_PROPERTY(bool fennowChatEnabled READ fennowChatEnabled WRITE setFennowChatEnabled NOTIFY fennowChatEnabledChanged)
  Q_PROPERTY(bool fennowChatIncludeScreenContext READ fennowChatIncludeScreenContext WRITE
                 setFennowChatIncludeScreenContext NOTIFY fennowChatIncludeScreenContextChanged)
  Q_PROPERTY(QString trelloApiKey READ trelloApiKey WRITE setTrelloApiKey NOTIFY trelloApiKeyChanged)
  Q_PROPERTY(QString trelloToken READ trelloToken WRITE setTrelloToken NOTIFY trelloTokenChanged)
  Q_PROPERTY(QString trelloDefaultListId READ trelloDefaultListId WRITE setTrelloDefaultListId NOTIFY
                 trelloDefaultListIdChanged)
  Q_PROPERTY(bool pauseMediaWhileRecording READ pauseMediaWhileRecording WRITE setPauseMediaWhileRecording NOTIFY
                 pauseMediaWhileRecordingChanged)

 public:
  // Who holds the transcription pipeline; a dictation and a lab rerun exclude each other.
  enum class PipelineOwner { liveRecording, transcriptionLab };

  // Start-up and chord messages, as the user may see them.
  static inline const QString microphoneRequiredMessage = QStringLiteral("Microphone access required");
  static inline const QString accessibilityRequiredMessage = QStringLiteral(
      "Accessibility access required — grant permission in System Settings, then the app will start automatically");
  static inline const QString inputMonitoringRequiredMessage = QStringLiteral(
      "Input Monitoring access required — grant permission in System Settings, then the app will start "
      "automatically");
  static inline const QString hotkeyStartFailedMessage =
      QStringLiteral("Failed to start shortcut monitoring — please restart Wendril");
  static inline const QString shortcutInUseMessage = QStringLiteral("That shortcut is already in use.");
  static inline const QString speechModelFailurePrefix = QStringLiteral("Failed to load speech model: ");
  static inline const QString noInputDeviceMessage =
      QStringLiteral("Failed to start recording: No audio input device available.");
  static inline const QString hasSetLaunchAtLoginKey = QStringLiteral("hasSetLaunchAtLogin");

  // Builds the coordinator around the handed-in services and wires them; loads nothing and
  // listens to nothing until `initialize`. `settingsStore` is the standard store for both
  // the bound and the mirrored settings.
  AppState(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore, AppServices services,
           QObject* parent = nullptr);
  ~AppState() override;

  // Published state.
  AppStatus status() const { return currentStatus; }
  void setStatus(AppStatus value);
  bool isRecording() const { return recording; }
  void setIsRecording(bool value);
  std::optional<QString> errorMessage() const { return currentErrorMessage; }
  void setErrorMessage(const std::optional<QString>& value);
  std::optional<QString> shortcutErrorMessage() const { return currentShortcutErrorMessage; }
  void setShortcutErrorMessage(const std::optional<QString>& value);

  // Mirrored settings.
  QString cleanupBackend() const { return mirroredCleanupBackend; }
  // There is one backend, so any value selects it.
  void setCleanupBackend(const QString& value);
  bool frontmostWindowContextEnabled() const { return mirroredFrontmostWindowContextEnabled; }
  void setFrontmostWindowContextEnabled(bool value);
  bool playSounds() const { return mirroredPlaySounds; }
  void setPlaySounds(bool value);
  bool postPasteLearningEnabled() const { return mirroredPostPasteLearningEnabled; }
  // Also switches post-paste learning on or off at once, sessions under way included.
  void setPostPasteLearningEnabled(bool value);
  bool ignoreOtherSpeakers() const { return mirroredIgnoreOtherSpeakers; }
  void setIgnoreOtherSpeakers(bool value);

  // Bound settings.
  bool cleanupEnabled() const;
  void setCleanupEnabled(bool value);
  bool transcriptionLabEnabled() const;
  void setTranscriptionLabEnabled(bool value);
  QString cleanupPrompt() const;
  void setCleanupPrompt(const QString& value);
  QString speechModel() const;
  void setSpeechModel(const QString& value);
  QString preferredLanguage() const;
  void setPreferredLanguage(const QString& value);
  QString fennowChatHost() const;
  void setFennowChatHost(const QString& value);
  QString fennowChatApiKey();
  void setFennowChatApiKey(const QString& value);
  // When never written: whether a chat API key is present, decided once, when the key is
  // first known (off until then).
  bool fennowChatEnabled() const;
  void setFennowChatEnabled(bool value);
  bool fennowChatIncludeScreenContext() const;
  void setFennowChatIncludeScreenContext(bool value);
  QString trelloApiKey();
  void setTrelloApiKey(const QString& value);
  QString trelloToken();
  void setTrelloToken(const QString& value);
  QString trelloDefaultListId() const;
  void setTrelloDefaultListId(const QString& value);
  bool pauseMediaWhileRecording() const;
  void setPauseMediaWhileRecording(bool value);

  // The four chords; changed only through updateChord.
  const KeyChord& pushToTalkChord() const { return chords.at(ChordAction::pushToTalk); }
  const KeyChord& toggleToTalkChord() const { return chords.at(ChordAction::toggleToTalk); }
  const KeyChord& fennowChatChord() const { return chords.at(ChordAction::fennowChat); }
  const KeyChord& copyHistoryChord() const { return chords.at(ChordAction::copyHistory); }
  const KeyChord& chord(ChordAction action) const { return chords.at(action); }

  // Start-up: launch at login, the microphone, the keyboard grants, the audio engine, the
  // paste-target monitor, the speech model, the hotkeys and the cleanup model. A call while
  // one runs returns at once; if the hotkeys are still not listening when the running one
  // ends, start-up runs once more, so a grant given meanwhile is never lost.
  QCoro::Task<> initialize();
  // Installs the chord callbacks and starts listening, or asks for the missing grant and
  // polls for it.
  QCoro::Task<> startHotkeyMonitoring();
  // Checks the keyboard grants every `permissionPollInterval` and re-runs start-up once both
  // are given.
  void startPermissionPolling();

  // The chords handed to the hotkey monitor: push-to-talk and toggle always, chat while it
  // is enabled or recording, copy history when its chord has keys.
  ChordBindings chordBindings() const;
  // Stores the four chords; a refused one keeps what the store holds.
  void persistChordBindings();
  // Changes one action's chord, or refuses a chord another action uses.
  void updateChord(const KeyChord& chord, ChordAction action);
  // Loads or unloads the local cleanup model to follow the cleanup setting.
  QCoro::Task<> applyCleanupBackendSettings();
  // Loads a speech model and mirrors the outcome into the status.
  QCoro::Task<> loadSpeechModel(QString name);
  // Whether the status is the stale "no input device" error of an earlier recording.
  bool hasNoInputDeviceError() const;
  // The microphone choice changed: rebinds and resets the recorder.
  void handleAudioDeviceChange();
  // Releases the cleanup model and the language-model backend; once, when the app quits.
  void shutdown();
  // The app is about to quit: a recording under way ends and is transcribed, a cleanup under
  // way gives way to the raw text, and `done` runs once that text is pasted. The wait goes on
  // while the dictation advances, for `quitDictationTimeLimit` at most, and ends once it has shown
  // no progress for `quitDictationStallLimit`; what did not reach its paste is kept where it can
  // be (Copy History, the Transcription Lab). No new dictation starts from now on.
  void finishDictationBeforeQuit(std::function<void()> done);
  // Nothing of a dictation is under way: no recording, transcription, cleanup or paste.
  bool isDictationSettled() const;
  // Writes the coordinator's stores now and waits for their writes under way.
  void writeStoresNow();

  // The dictation road's entry points, one per chord callback; each runs on the main thread.
  void handleDictationChordStart(ChordAction action);
  void handleDictationChordStop(ChordAction action);
  void handleRecordingRestart();
  void handleFennowChatStart();

  // The default of "cleanupPrompt": the cleanup engine's built-in prompt, set by whoever
  // wires the cleanup engine.
  QString builtInCleanupPrompt;

  // Services.
  SettingsStore& cleanupSettingsDefaults;
  SecretStore& secretStore;
  // The credentials as read from the secret store, at first need and in the background.
  std::unique_ptr<CredentialCache> credentials;
  DebugLogStore& debugLogStore;
  DebugLogWindowController* debugLogWindowController;
  std::unique_ptr<ModelManager> modelManager;
  RecordingOverlayController* overlay;
  UsageStatsStore* usageStats;
  std::unique_ptr<SpeechTranscriber> transcriber;
  HotkeyMonitoring& hotkeyMonitor;
  ChordBindingStore& chordBindingStore;
  AudioRecorder& audioRecorder;
  TextPaster& textPaster;
  PasteTargetMonitor& pasteTargetMonitor;
  LoginItems& loginItems;
  std::unique_ptr<TextCleanupManager> textCleanupManager;
  CleanupPromptBuilder cleanupPromptBuilder{.maxWindowContentLength = 4000};
  std::unique_ptr<CorrectionStore> correctionStore;
  std::unique_ptr<TextCleaner> textCleaner;
  // Learns the corrections the user types into a field right after a paste.
  std::unique_ptr<PostPasteLearningCoordinator> postPasteLearningCoordinator;
  // Loading, unloading and releasing the local cleanup model: the given one, or one over
  // textCleanupManager.
  std::unique_ptr<CleanupModelLifecycle> ownedCleanupModel;
  CleanupModelLifecycle* cleanupModel;

  // Injected platform closures.
  std::function<bool()> inputMonitoringChecker;
  std::function<void()> inputMonitoringPrompter;
  std::function<std::optional<std::uint32_t>()> selectedInputDeviceIDProvider;
  std::function<QStringList()> inputDeviceNames;
  std::function<void()> resetAudioRecorder;
  std::function<void()> showSettingsWindow;
  std::function<void()> showCopyHistoryWindow;

  // The closures handed to services that log; both hold the log weakly.
  DebugLogger debugLogger;
  DebugLogger sensitiveDebugLogger;

  // Per-dictation and start-up state.
  std::optional<PipelineOwner> pipelineOwner;
  bool isInitializing = false;
  bool hotkeyMonitorStarted = false;
  // The 2.0 s grant poll while a keyboard grant is missing; absent otherwise.
  std::unique_ptr<QTimer> permissionPollTimer;
  std::chrono::milliseconds permissionPollInterval{2000};
  QMetaObject::Connection appActivationObserver;
  QMetaObject::Connection modelStateObserver;
  // How long quitting waits for a cleanup generation in flight to end.
  std::chrono::milliseconds shutdownGenerationWaitLimit{2000};
  // How long quitting waits at most for a dictation under way to reach its paste: a 30 s
  // dictation on a slow machine (the speech model at about 1.5 times the audio's length).
  std::chrono::milliseconds quitDictationTimeLimit{45000};
  // How long quitting waits for a dictation that shows no progress.
  std::chrono::milliseconds quitDictationStallLimit{5000};
  // How often a quit looks at the dictation's progress, and where those looks run (unset: the
  // main thread's event loop).
  std::chrono::milliseconds quitProgressCheckInterval{250};
  Scheduler* quitScheduler = nullptr;
  // The processor time the speech engine has spent so far; while it grows, the transcription
  // under way is working. Unset or absent: nothing is known.
  std::function<std::optional<std::chrono::milliseconds>()> speechEngineWorkTime;
  // How much more of it counts as progress: a working engine spends that within a second even on
  // a loaded machine, an idle one not in minutes.
  std::chrono::milliseconds quitEngineWorkStep{100};
  // What the dictation under way is doing ("transcribing") and when it last advanced, in
  // `dictationClock` uptime seconds.
  struct DictationProgress {
    QString stage;
    double at = 0;
  };
  DictationProgress dictationProgress;
  // The dictation advanced; `stage`, when given, is what it does from now on.
  void noteDictationProgress(const QString& stage = QString());
  // The audio of the dictation being transcribed, until the road or a quit keeps it.
  std::optional<std::vector<float>> dictationAudioUnderWay;
  // Set once the app is quitting: cleanup is skipped and no recording starts.
  bool quitRequested = false;
  // Set once the quit stopped waiting for the dictation: a recording start or stop it ended early
  // goes no further.
  bool quitGaveUpOnDictation = false;
  // The outcome of the cleanup pass under way; a quit answers it with none (the raw text).
  std::weak_ptr<QPromise<std::optional<CleanupPassResult>>> cleanupUnderWay;
  bool isTranscribing = false;
  // True while a chat recording runs (the chat chord then stays bound).
  bool fennowChatRecording = false;
  bool activeCleanupAttempted = false;

  // ---- The dictation road: chord to recording, release to paste. ----
 public:
  static constexpr std::size_t transcriptionLabMinimumSamples = 800;
  static constexpr std::size_t noSoundMinimumSamples = 8000;
  // A hold this long or longer is never taken for an accidental tap.
  static constexpr double longHoldSeconds = 1.0;
  // Less of a hold's start or end than this missing is the microphone's usual delay, not a loss.
  static constexpr double missingPartSeconds = 0.25;
  static constexpr std::size_t restartKeepMinimumSamples = 16000;
  static constexpr qint64 chunkedSessionChunkSamples = 17920;
  static constexpr qint64 chunkedSessionShiftSamples = 8960;

  // Replaces any trace with a fresh one and clears the cleanup flag.
  void beginPerformanceTrace();
  // Logs the summary of the trace, if any, and drops it with the OCR prefetch it started.
  void finishPerformanceTrace();
  // Whether a dictation holds the road: its recording is being prepared, runs, or is processed.
  bool isDictationInProgress() const;
  // The start of a dictation, from the status gate to the microphone.
  QCoro::Task<> startRecording();
  // The streaming session, the speaker-filtering coordinator and the chunk route of `speechModel`.
  QCoro::Task<> prepareRecordingPipeline();
  // The end of a dictation, from the recorder's stop to `ready`.
  QCoro::Task<> stopRecording();
  // Transcribes, cleans, archives, pastes and keeps the text; true when text was recognised.
  QCoro::Task<bool> processRecording(
      std::vector<float> samples, std::shared_ptr<RecordingSessionCoordinator> coordinator,
      std::shared_ptr<RecordingTranscriptionSession> session, std::optional<OCRContext> ocrContext,
      std::function<QCoro::Task<std::optional<RecordingOCRPrefetchResult>>()> ocrProvider);
  // The raw text and what speaker filtering made of the recording.
  struct RecordingTranscriptionResult {
    std::optional<QString> rawTranscription;
    bool speakerFilteringRan = false;
    std::optional<DiarizationSummary> diarizationSummary;
    // The speech engine failed (streaming or whole) and no text came from any pass.
    std::optional<DomainError> engineFailure;
  };
  QCoro::Task<RecordingTranscriptionResult> transcribeRecording(
      std::vector<float> samples, std::shared_ptr<RecordingSessionCoordinator> coordinator,
      std::shared_ptr<RecordingTranscriptionSession> session);
  // One batch transcription in the preferred language.
  QCoro::Task<std::optional<QString>> transcribeAudioBuffer(std::vector<float> samples);
  // The whole recording transcribed in the preferred language, with the engine's failure when it
  // failed; an engine that crashes under it gets the recording once more when `retryAfterCrash`.
  QCoro::Task<SpeechTranscriptionOutcome> transcribeRecordingAudio(std::vector<float> samples, bool retryAfterCrash);
  // "Copied to clipboard" for a while.
  // `pasteKeystroke`: what pastes the text into the focused window; `why`: why it was not pasted.
  void showClipboardFallback(const QString& pasteKeystroke = QStringLiteral("Ctrl+V"),
                             TextPaster::FallbackReason why = TextPaster::FallbackReason::noPasteTarget);
  // The clipboard could not be written: tells the user and the log; `text` goes only to the
  // sensitive log.
  void reportPasteFailure(const std::optional<QString>& text);

  // A dictation's paste that has not ended yet: the trace its end finishes, and its text.
  struct PendingPaste {
    std::optional<PerformanceTrace> trace;
    bool cleanupAttempted = false;
    QString text;
    // Whether Copy History was given the text, or told not to take it.
    bool historyDecided = false;
  };
  // By the paster's id of the paste; a paste of the previous dictation may still be ending
  // while the next dictation records.
  std::map<quint64, PendingPaste> pendingPastes;
  // Keeps a paste's text in Copy History once, unless it went into a password field.
  void keepInCopyHistory(PendingPaste& pending, bool passwordField);
  // The trace session of the recording that started the OCR prefetch's capture.
  QString recordingOCRPrefetchOwner;
  // The trace session of the recording the recorder's reports are about.
  QString recordingTraceSession;

  std::optional<PerformanceTrace> activePerformanceTrace;
  std::shared_ptr<RecordingTranscriptionSession> activeRecordingTranscriptionSession;
  std::shared_ptr<RecordingSessionCoordinator> activeRecordingSessionCoordinator;
  // Injection points; the application leaves them unset.
  std::function<std::shared_ptr<RecordingTranscriptionSession>(const SpeechModelDescriptor&)>
      recordingTranscriptionSessionFactory;
  std::function<QCoro::Task<std::shared_ptr<RecordingSessionCoordinator>>()> recordingSessionCoordinatorFactory;
  std::function<QCoro::Task<std::optional<QString>>(std::vector<float>)> transcribeAudioBufferOverride;
  // Replaces the whole-recording transcription with its failure (tests of engines that fail);
  // it is told whether a crashed engine would be given the recording again.
  std::function<QCoro::Task<SpeechTranscriptionOutcome>(std::vector<float>, bool retryAfterCrash)>
      transcribeRecordingAudioOverride;
  // Services of the road. The session factory is absent without a streaming engine; the copy
  // history and the lab are absent until they are built, and the road then goes on without them.
  std::unique_ptr<RecordingSessionFactory> recordingSessionFactory;
  std::unique_ptr<RecordingOCRPrefetch> recordingOCRPrefetch;
  std::unique_ptr<CleanupPass> cleanupPass;
  CopyHistoryRecording* copyHistoryStore = nullptr;
  // The copy history over the desktop's clipboard, and the road's way into it; absent without
  // a clipboard.
  std::unique_ptr<CopyHistoryStore> copyHistory;
  std::unique_ptr<CopyHistoryRecording> copyHistoryRecording;
  TranscriptionLabArchiving* transcriptionLabStore = nullptr;
  // The recognised voices and the speakers of each lab entry, at their default folders.
  std::unique_ptr<RecognizedVoiceStore> recognizedVoiceStore;
  std::unique_ptr<TranscriptionLabSpeakerProfileStore> transcriptionLabSpeakerProfileStore;
  // Prepares the cleanup model's prompt while the user speaks (the cleanup engine's prefill).
  std::function<void(const QString& systemPrompt, LocalCleanupModelKind kind)> schedulePromptPrefill;
  std::function<void()> cancelPromptPrefill;
  // Media pause and the start and stop sounds; the road checks the settings first.
  std::function<void()> pauseMedia;
  std::function<void()> playStartSound;
  std::function<void()> playStopSound;
  // Made on first use and kept: what the three hooks above run in the application.
  MediaPlaybackController& mediaPlaybackController();
  SoundEffects& soundEffects();
  const Clock* dictationClock;
  // Runs work on the main thread after a delay; tests run it by hand.
  std::function<void(double seconds, std::function<void()> work)> scheduleOnMainQueue;
  double modelLoadingFlashSeconds = 1.5;
  double clipboardFallbackSeconds = 2.5;
  // How long a press during the last dictation's work is said on the pill before its progress is back.
  double pressWhileWorkingSeconds = 2.5;

 private:
  // Wires the trace stamps that come from services; called once by the constructor.
  void installDictationRoad(StreamingSpeechEngine* streamingEngine, FrontmostWindowOCRService* ocrService);
  // Wires the lab's speaker tagging, voice prints and identity resolution; called once by the
  // constructor, after the dictation road.
  void installSpeakerIdentity(StreamingSpeechEngine* streamingEngine, SpeakerIdentityEngine* identityEngine);
  // Keeps the recording for the Transcription Lab when that is on; `cleaned` is absent when
  // nothing was recognised.
  // Whether it was saved.
  bool archiveRecording(const std::vector<float>& samples, const RecordingTranscriptionResult& transcription,
                        const std::optional<OCRContext>& context, const std::optional<CleanupPassResult>& cleaned);
  // A quit waiting for the dictation under way.
  struct QuitWatch {
    double startedAt = 0;
    std::function<void()> done;
    QString loggedStage;
    // The speech engine's processor time at its last progress.
    std::optional<std::chrono::milliseconds> engineWork;
    // Hears the road settle; goes with the watch.
    QPointer<QObject> listener;
    bool finished = false;
    // Its paste fell back: the text went where the paster's line says, not into the target.
    bool pasteFellBack = false;
  };
  std::shared_ptr<QuitWatch> quitWatch;
  // What a recording start or stop the quit ended leaves behind, dropped.
  void dropDictationAtQuit();
  // One look of the quit at the dictation: done, still advancing, or given up on.
  void checkDictationBeforeQuit();
  // Keeps what did not reach its paste where it can be; the log line that says where.
  QString keepDictationThatMissedItsPaste();
  // The recorder is being started (the pipeline is being prepared): a stop chord now is kept
  // for when it has started.
  bool recordingStartInProgress = false;
  bool stopRequestedDuringStart = false;
  // When the dictation's chord went down and up (the dictation clock's uptime): how long the
  // user held it, whatever the microphone gave.
  std::optional<double> chordPressedAt;
  std::optional<double> chordReleasedAt;
  std::optional<double> microphoneStartedAt;
  // Whether the cleanup model is ready, as the cleanup pass sees it.
  bool cleanupModelReady() const;
  // The trace of that session, whether its dictation still runs or waits for its paste's end.
  PerformanceTrace* traceOfSession(const QString& sessionID);
  // Writes the summary line of a finished trace.
  void logPerformanceTrace(PerformanceTrace& trace, bool cleanupAttempted);
  // The engine failure of the dictation being processed, when nothing was recognised, and
  // whether its recording went to the Transcription Lab.
  std::optional<DomainError> lastTranscriptionEngineFailure;
  bool lastRecordingArchived = false;

 public:
  // ---- End of the dictation road. ----

  // ---- Transcription Lab reruns. ----
  // Re-transcribes an archived dictation with another speech model; holds the pipeline
  // meanwhile (else fails with pipelineBusy at once) and afterwards reloads the model the
  // `speechModel` setting named at the start when another one, or none, is ready.
  QCoro::Task<Result<TranscriptionLabTranscriptionResult>> rerunLabTranscription(TranscriptionLabEntry entry,
                                                                                 QString speechModelID,
                                                                                 bool usesSpeakerTagging);
  // Copies an edited lab speaker's name (when not blank), "this is me" and evidence (when not
  // blank) into the recognised voice it is linked to, and stores it; nothing when the speaker
  // is unlinked or its voice is gone. Read and write failures are returned.
  Result<std::optional<RecognizedVoiceProfile>> syncRecognizedVoice(const TranscriptionLabSpeakerProfile& profile);
  // Re-cleans a text of an archived dictation; holds the pipeline meanwhile.
  QCoro::Task<Result<TranscriptionLabCleanupResult>> rerunLabCleanup(TranscriptionLabEntry entry, QString text,
                                                                     LocalCleanupModelKind modelKind,
                                                                     QString basePrompt, bool usesCapturedOCR);
  // A runner over this coordinator's services, holding the coordinator weakly.
  std::unique_ptr<TranscriptionLabRunner> makeTranscriptionLabRunner();
  // The archived audio of an entry, as samples.
  Result<std::vector<float>> loadTranscriptionLabAudio(const TranscriptionLabEntry& entry) const;
  // The entry's speakers matched against the recognised voices; empty while no resolver is set.
  QCoro::Task<QList<TranscriptionLabSpeakerProfile>> resolveLabSpeakerProfiles(
      QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
      std::optional<SpeakerTaggedTranscript> transcript);
  // One input per diarised speaker, in order of first appearance: its merged spans' length
  // and audio, its transcript words, and a voice print when it spoke at least
  // `speakerIdentityMinimumEmbeddingDuration`.
  QCoro::Task<QList<SpeakerIdentityInput>> buildSpeakerIdentityInputs(
      std::vector<float> samples, DiarizationSummary summary, std::optional<SpeakerTaggedTranscript> transcript);
  static constexpr double speakerIdentityMinimumEmbeddingDuration = 1.0;
  // Speaker tagging of a whole recording, the speaker-identity resolver and the voice print of
  // a stretch of audio, for reruns. The constructor sets them over the speech engines; tagging
  // and prints stay unset (none) without a streaming and a speaker-identity engine.
  TranscriptionLabRunner::RunSpeakerTagging labSpeakerTagging;
  TranscriptionLabRunner::ResolveSpeakerProfiles labSpeakerProfileResolver;
  std::function<QCoro::Task<std::optional<std::vector<float>>>(std::vector<float>)> labSpeakerEmbedding;
  // The recognised voices and the lab's speaker profiles, for the resolver the coordinator
  // installs; incomplete: no identities are resolved.
  SpeakerIdentityStores speakerIdentityStores;
  const SpeakerIdentityResolver speakerIdentityResolver{0.45f, speakerIdentityMinimumEmbeddingDuration, {}};
  // Speaker tagging and voice prints over the speech engines; absent without a streaming engine
  // or a speaker-identity engine.
  std::unique_ptr<SpeakerTagging> speakerTagging;
  // The entry's speakers matched with the stores: both read first (an unreadable one ends it
  // with no profiles), then every speaker's input built, resolved, and every voice and profile
  // written (the first failed write ends it with no profiles).
  QCoro::Task<QList<TranscriptionLabSpeakerProfile>> resolveLabSpeakerProfilesWithStores(
      QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
      std::optional<SpeakerTaggedTranscript> transcript);
  // ---- The chat assistant (AppStateChat.cpp). ----
  // The chat session, made on first use and kept.
  FennowChatSession& fennowChatSession();
  // The chat chord: starts or stops a Context Bundler recording.
  void startContextBundlerRecording();
  void stopContextBundlerRecording();
  // A backend over the chat host and key when both are set.
  std::shared_ptr<FennowChatBackend> makeFennowChatBackend();
  // Refreshes the Trello boards when the key and token are set.
  QCoro::Task<> fetchTrelloBoards();
  // Fetches the boards once the key and token have been read, however late; start-up does
  // not wait for it.
  void fetchTrelloBoardsOnceReadable();
  // How long a chat request waits for a chat API key the secret service has not given yet.
  std::chrono::milliseconds chatApiKeyWaitLimit{5000};
  // How long a chat request waits for the user to unlock the keyring that holds its key.
  std::chrono::milliseconds chatApiKeyUnlockWaitLimit{120000};
  // The chat panel's Trello hooks.
  bool isTrelloConfigured();
  void sendToTrello(const QString& command, const std::optional<QString>& description);

  FennowChatWindowControlling* fennowChatWindowController = nullptr;
  std::unique_ptr<ContextBundlerRecording> contextBundler;
  std::unique_ptr<TrelloHandOff> trelloHandOff;

 private:
  void installChatAssistant(const ChatAssistantServices& services, FrontmostWindowOCRService* ocrService);
  std::unique_ptr<FennowChatWindowControlling> ownedChatWindowController;
  std::unique_ptr<FennowChatSession> chatSession;
  ChatAssistantServices chatServices;
  // The chat's and Trello's requests under way, ended at shutdown.
  std::unique_ptr<HttpSends> networkSends;

 public:
  // ---- End of the chat assistant. ----

 signals:
  void statusChanged();
  void isRecordingChanged();
  void errorMessageChanged();
  void shortcutErrorMessageChanged();
  void cleanupBackendChanged();
  void frontmostWindowContextEnabledChanged();
  void playSoundsChanged();
  void postPasteLearningEnabledChanged(bool enabled);
  void ignoreOtherSpeakersChanged();
  void cleanupEnabledChanged();
  void transcriptionLabEnabledChanged();
  void cleanupPromptChanged();
  void speechModelChanged();
  void preferredLanguageChanged();
  void fennowChatHostChanged();
  void fennowChatApiKeyChanged();
  void fennowChatEnabledChanged();
  void fennowChatIncludeScreenContextChanged();
  void trelloApiKeyChanged();
  void trelloTokenChanged();
  void trelloDefaultListIdChanged();
  void pauseMediaWhileRecordingChanged();
  void chordsChanged();
  // Anything the views bound to the coordinator show may have changed (the model manager's
  // or the cleanup engine's state).
  void changed();
  // Service events for the dictation's performance trace, delivered on the main thread.
  void microphoneWentLive();
  void microphoneWentCold();
  void pasteStarted(quint64 pasteID);
  void pasteEnded(quint64 pasteID);

 private:
  QCoro::Task<> runInitialization();
  // Writes which microphones the desktop lists as start-up begins, once the list comes.
  void logMicrophonesAtStartUp();
  void logMicrophonesFound(const QStringList& names);
  // Decides the default of "fennowChatEnabled" once the chat API key is first known.
  void decideFennowChatEnabledDefault();
  // A credential became known or changed.
  void credentialChanged(const QString& name);
  bool writeBool(const QString& key, bool fallback, bool value);
  bool writeString(const QString& key, const QString& fallback, const QString& value);

  AppStatus currentStatus = AppStatus::loading;
  bool recording = false;
  std::optional<QString> currentErrorMessage;
  std::optional<QString> currentShortcutErrorMessage;

  QString mirroredCleanupBackend;
  bool mirroredFrontmostWindowContextEnabled = false;
  bool mirroredPlaySounds = true;
  bool mirroredPostPasteLearningEnabled = true;
  bool mirroredIgnoreOtherSpeakers = false;

  bool fennowChatEnabledDefault = false;
  bool fennowChatEnabledDefaultDecided = false;
  std::map<ChordAction, KeyChord> chords;
  // A start-up was asked for while one ran.
  bool initializeRequestedWhileRunning = false;
  bool hasShutDown = false;

  // Points the media and sound hooks at the services below; called once by the constructor.
  void installMediaAndSounds(MediaRemote* remote, SystemSounds* sounds);
  MediaRemote* mediaRemote = nullptr;
  SystemSounds* systemSounds = nullptr;
  std::unique_ptr<MediaPlaybackController> lazyMediaPlaybackController;
  std::unique_ptr<SoundEffects> lazySoundEffects;
  // Asks the desktop for its microphones at start-up: the list may wait on a stalled sound
  // server. Last member: destroyed first, waiting only for a question the server bounds.
  std::unique_ptr<SerialQueue> startUpQuestions;
};

}  // namespace wendril
