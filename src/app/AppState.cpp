#include "app/AppState.h"

#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include "app/CleanupModelLifecycle.h"
#include "app/CopyHistoryRecording.h"
#include "app/CredentialCache.h"
#include "app/DebugLogStore.h"
#include "app/DebugLogWindowController.h"
#include "app/MediaPlaybackController.h"
#include "app/OverlayPillView.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "app/SettingsKeys.h"
#include "app/SoundEffects.h"
#include "app/TextCleanupModelLifecycle.h"
#include "app/UsageStatsStore.h"
#include "assistant/ContextBundlerRecording.h"
#include "assistant/FennowChatSession.h"
#include "assistant/FennowChatWindowControlling.h"
#include "assistant/HttpExchange.h"
#include "assistant/PeopleIndexEntryObserver.h"
#include "assistant/TrelloHandOff.h"
#include "capture/AudioRecorder.h"
#include "capture/PasteTargetMonitor.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/LocalLLMCleanupBackend.h"
#include "cleanup/PostPasteLearningCoordinator.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "core/Clock.h"
#include "core/MainThread.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "history/CopyHistoryStore.h"
#include "input/ChordBindingStore.h"
#include "input/HotkeyMonitoring.h"
#include "paste/TextPaster.h"
#include "platform/LoginItems.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/HostEngineCalls.h"
#include "speech/ModelManager.h"
#include "speech/SpeakerTagging.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace keys = settingsKeys;

namespace {

// The dictation road's entries, into the copy history.
class CopyHistoryStoreRecording final : public CopyHistoryRecording {
 public:
  explicit CopyHistoryStoreRecording(CopyHistoryStore& store) : store(store) {}
  void addEntry(EntryType, const QString& text) override { store.addEntry(CopyHistoryEntryType::voice, text); }

 private:
  CopyHistoryStore& store;
};

}  // namespace

AppState::AppState(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore,
                   AppServices services, QObject* parent)
    : QObject(parent),
      cleanupSettingsDefaults(settingsStore),
      secretStore(secretStore),
      debugLogStore(debugLogStore),
      debugLogWindowController(new DebugLogWindowController(&debugLogStore, this)),
      // The catalogue's default name, not the stored choice: start-up loads that one.
      modelManager(std::make_unique<ModelManager>(services.whisperEngine, services.speechToolkitEngine,
                                                  services.modelHub, SpeechModelDescriptor::defaultModelName,
                                                  std::move(services.modelLoadOverride))),
      overlay(new RecordingOverlayController(this)),
      usageStats(new UsageStatsStore(settingsStore, nullptr, this)),
      hotkeyMonitor(services.hotkeyMonitor),
      chordBindingStore(services.chordBindingStore),
      audioRecorder(services.audioRecorder),
      textPaster(services.textPaster),
      pasteTargetMonitor(services.pasteTargetMonitor),
      loginItems(services.loginItems),
      cleanupModel(services.cleanupModel),
      inputMonitoringChecker(std::move(services.inputMonitoringChecker)),
      inputMonitoringPrompter(std::move(services.inputMonitoringPrompter)),
      selectedInputDeviceIDProvider(std::move(services.selectedInputDeviceIDProvider)),
      inputDeviceNames(std::move(services.inputDeviceNames)),
      resetAudioRecorder(std::move(services.resetAudioRecorder)),
      showSettingsWindow(std::move(services.showSettingsWindow)),
      showCopyHistoryWindow(std::move(services.showCopyHistoryWindow)) {
  if (!resetAudioRecorder) {
    resetAudioRecorder = [recorder = &audioRecorder] { recorder->resetEngine(); };
  }
  overlay->setCompositorWatcher(services.compositorWatcher);

  for (const ChordAction action : allChordActions()) {
    chords.insert_or_assign(action, chordBindingStore.loadChord(action).value_or(defaultChord(action)));
  }

  textCleanupManager =
      std::make_unique<TextCleanupManager>(settingsStore, services.llamaChat, services.cleanupModelHub);
  if (!cleanupModel && services.llamaChat) {
    ownedCleanupModel = std::make_unique<TextCleanupModelLifecycle>(*textCleanupManager);
    cleanupModel = ownedCleanupModel.get();
  }
  correctionStore = std::make_unique<CorrectionStore>(settingsStore);
  recognizedVoiceStore = std::make_unique<RecognizedVoiceStore>();
  transcriptionLabSpeakerProfileStore = std::make_unique<TranscriptionLabSpeakerProfileStore>();
  speakerIdentityStores = {
      .loadRecognizedVoices = [this] { return recognizedVoiceStore->loadAll(); },
      .loadSpeakerProfiles =
          [this](const QUuid& entryID) { return transcriptionLabSpeakerProfileStore->load(entryID); },
      .upsertRecognizedVoice =
          [this](const RecognizedVoiceProfile& voice) { return recognizedVoiceStore->upsert(voice); },
      .upsertSpeakerProfile =
          [this](const TranscriptionLabSpeakerProfile& profile) {
            return transcriptionLabSpeakerProfileStore->upsert(profile);
          },
  };
  builtInCleanupPrompt = TextCleaner::defaultCleanupPrompt();

  // Credentials left in the settings store leave it as early as possible, in the background.
  credentials = std::make_unique<CredentialCache>(settingsStore, secretStore, Scheduler::main());
  credentials->debugLogger = DebugLogStore::makeLogger(&debugLogStore);
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    credentials->migrate(name);
  }

  // Whatever is stored, the one backend is used.
  mirroredCleanupBackend = settingsDefaults::cleanupBackend;
  mirroredFrontmostWindowContextEnabled = settingsStore.boolValue(keys::frontmostWindowContextEnabled, false);
  mirroredPostPasteLearningEnabled = settingsStore.boolValue(keys::postPasteLearningEnabled, true);
  mirroredIgnoreOtherSpeakers = settingsStore.boolValue(keys::ignoreOtherSpeakers, false);
  mirroredPlaySounds = settingsStore.boolValue(keys::playSounds, true);

  // Chat that is on, or on by default when a key is present, needs the key: its read starts
  // now and, until it answers, the default is off.
  if (settingsStore.boolValue(keys::fennowChatEnabled, true)) fennowChatApiKey();
  decideFennowChatEnabledDefault();
  connect(credentials.get(), &CredentialCache::credentialChanged, this, &AppState::credentialChanged);

  transcriber = std::make_unique<SpeechTranscriber>(*modelManager);
  textCleaner = std::make_unique<TextCleaner>(std::make_shared<LocalLLMCleanupBackend>(*textCleanupManager),
                                              correctionStore.get());
  PostPasteLearningCoordinator::Revisit revisitPastedField;
  if (const FocusedElementLocator* locator = services.focusedElementLocator) {
    revisitPastedField = [locator](const PasteSession& session, AXElement& pastedField,
                                   PostPasteLearningCoordinator::RevisitDone done) {
      PostPasteLearningCoordinator::revisitFocusedText(session, *locator, pastedField, done);
    };
  }
  postPasteLearningCoordinator = std::make_unique<PostPasteLearningCoordinator>(
      mirroredPostPasteLearningEnabled, *correctionStore,
      services.postPasteLearningScheduler ? *services.postPasteLearningScheduler : Scheduler::main(),
      std::move(revisitPastedField));

  // Views bound to the coordinator re-read it when the model manager changes.
  modelStateObserver =
      connect(modelManager.get(), &ModelManager::changed, this, &AppState::changed, Qt::QueuedConnection);
  for (auto signal : {&TextCleanupManager::stateChanged, &TextCleanupManager::errorMessageChanged,
                      &TextCleanupManager::selectedCleanupModelKindChanged,
                      &TextCleanupManager::installedModelKindsChanged, &TextCleanupManager::downloadsChanged}) {
    connect(textCleanupManager.get(), signal, this, &AppState::changed, Qt::QueuedConnection);
  }

  settingsStore.setValue(keys::cleanupBackend, mirroredCleanupBackend);
  settingsStore.setValue(keys::frontmostWindowContextEnabled, mirroredFrontmostWindowContextEnabled);
  settingsStore.setValue(keys::postPasteLearningEnabled, mirroredPostPasteLearningEnabled);
  settingsStore.setValue(keys::ignoreOtherSpeakers, mirroredIgnoreOtherSpeakers);
  settingsStore.setValue(keys::playSounds, mirroredPlaySounds);

  persistChordBindings();
  hotkeyMonitor.updateBindings(chordBindings());
  installMediaAndSounds(services.mediaRemote, services.systemSounds);
  // Each people-index page written counts as a usage event.
  new PeopleIndexEntryObserver(
      [this] { usageStats->record(UsageStatsStore::EventKind::peoplePage, 1, dictationClock->now()); },
      IndexEntryNotifications::shared(), this);

  // Service callbacks come from their own threads; each becomes one main-thread task that is
  // dropped when the coordinator is gone.
  audioRecorder.onRecordingStarted = [self = QPointer<AppState>(this)] {
    postToMainThread(self.data(), [self] { emit self->microphoneWentLive(); });
  };
  audioRecorder.onRecordingStopped = [self = QPointer<AppState>(this)] {
    postToMainThread(self.data(), [self] { emit self->microphoneWentCold(); });
  };
  // Post-paste learning holds its reads while a paste is on its way, and ends when a later one
  // begins (the paster calls these on the main thread).
  auto pastesUnderWay = std::make_shared<int>(0);
  auto pastesBegun = std::make_shared<std::uint64_t>(0);
  postPasteLearningCoordinator->isPasteUnderWay = [pastesUnderWay] { return *pastesUnderWay > 0; };
  postPasteLearningCoordinator->pastesBegun = [pastesBegun] { return *pastesBegun; };
  textPaster.onPasteStart = [self = QPointer<AppState>(this), pastesUnderWay, pastesBegun](quint64 pasteID) {
    ++*pastesUnderWay;
    ++*pastesBegun;
    postToMainThread(self.data(), [self, pasteID] { emit self->pasteStarted(pasteID); });
  };
  textPaster.onPasteEnd = [self = QPointer<AppState>(this), pastesUnderWay](quint64 pasteID) {
    if (*pastesUnderWay > 0) --*pastesUnderWay;
    postToMainThread(self.data(), [self, pasteID] { emit self->pasteEnded(pasteID); });
  };

  debugLogger = DebugLogStore::makeLogger(&debugLogStore);
  sensitiveDebugLogger = DebugLogStore::makeSensitiveLogger(&debugLogStore);
  hotkeyMonitor.debugLogger = debugLogger;
  textCleanupManager->debugLogger = debugLogger;
  textCleaner->debugLogger = debugLogger;
  textCleaner->sensitiveDebugLogger = sensitiveDebugLogger;
  modelManager->debugLogger = debugLogger;
  if (services.focusedElementLocator) services.focusedElementLocator->setDebugLogger(debugLogger);
  if (services.pasteboard) {
    // A big history is read on the store's thread: start-up does not wait for it.
    copyHistory = std::make_unique<CopyHistoryStore>(*services.pasteboard, Clock::system(), debugLogger, nullptr,
                                                     CopyHistoryStore::Loading::inBackground);
    copyHistoryRecording = std::make_unique<CopyHistoryStoreRecording>(*copyHistory);
    copyHistoryStore = copyHistoryRecording.get();
    // A dictation's words wait while a long copy of the user's is read whole: the pill says so
    // where it would otherwise show the words on their way.
    services.pasteboard->setLongReadHandler([self = QPointer<AppState>(this)](bool waiting) {
      if (!self || !self->overlay) return;
      const std::optional<OverlayMessage> shown = self->overlay->currentMessage();
      if (!waiting) {
        if (shown && shown->kind() == OverlayMessage::Kind::waitingForCopy) self->overlay->dismiss();
        return;
      }
      const bool onTheirWay = !shown || shown->kind() == OverlayMessage::Kind::transcribing ||
                              shown->kind() == OverlayMessage::Kind::cleaningUp;
      if (!self->pendingPastes.empty() && onTheirWay) self->overlay->show(OverlayMessage::waitingForCopy());
    });
  }
  postPasteLearningCoordinator->debugLogger = debugLogger;
  postPasteLearningCoordinator->sensitiveDebugLogger = sensitiveDebugLogger;
  postPasteLearningCoordinator->chordKeys = [monitor = &hotkeyMonitor] {
    const HotkeyMonitoring::ChordKeys keys = monitor->chordKeys();
    return PostPasteLearningCoordinator::ChordKeys{keys.changes, keys.held};
  };
  if (Pasteboard* board = services.pasteboard) {
    // What arrives in the pasted field as the clipboard's text is a paste, not the user's fix.
    postPasteLearningCoordinator->readClipboard = [board, this](PostPasteLearningCoordinator::ClipboardDone done) {
      PostPasteLearningCoordinator::readClipboardOf(*board, this, std::move(done));
    };
  }
  postPasteLearningCoordinator->onLearnedCorrection =
      [pill = QPointer<RecordingOverlayController>(overlay)](const MisheardReplacement& pair) {
        postToMainThread(pill.data(), [pill, pair] {
          if (pill) pill->show(OverlayMessage::learnedCorrection(pair.wrong, pair.right));
        });
      };
  textPaster.onPaste = [learning = postPasteLearningCoordinator.get()](const PasteSession& session) {
    learning->schedule(session);
  };
  installDictationRoad(services.streamingSpeechEngine, services.frontmostWindowOCRService);
  installSpeakerIdentity(services.streamingSpeechEngine, services.speakerIdentityEngine);
  installChatAssistant(services.chatAssistant, services.frontmostWindowOCRService);
}

AppState::~AppState() {
  // The services outlive the coordinator; none may call back into it.
  audioRecorder.forgetRecordingListeners();
  textPaster.onPasteStart = nullptr;
  textPaster.onPasteEnd = nullptr;
  textPaster.onPasteFallback = nullptr;
  textPaster.onPasteFailed = nullptr;
  textPaster.onPasteDecided = nullptr;
  textPaster.onCopyNotKept = nullptr;
  textPaster.onCopyKeptInPart = nullptr;
  textPaster.onMayHavePastedOlderCopy = nullptr;
  textPaster.onPasteMayNotHaveLanded = nullptr;
  textPaster.onPasteHeld = nullptr;
  textPaster.onPaste = nullptr;
}

// Published state.

void AppState::setStatus(AppStatus value) {
  if (currentStatus == value) return;
  currentStatus = value;
  emit statusChanged();
}

void AppState::setIsRecording(bool value) {
  if (recording == value) return;
  recording = value;
  emit isRecordingChanged();
}

void AppState::setErrorMessage(const std::optional<QString>& value) {
  if (currentErrorMessage == value) return;
  currentErrorMessage = value;
  emit errorMessageChanged();
}

void AppState::setShortcutErrorMessage(const std::optional<QString>& value) {
  if (currentShortcutErrorMessage == value) return;
  currentShortcutErrorMessage = value;
  emit shortcutErrorMessageChanged();
}

// Mirrored settings: the published value first, then the store, always.

void AppState::setCleanupBackend(const QString&) {
  mirroredCleanupBackend = settingsDefaults::cleanupBackend;
  cleanupSettingsDefaults.setValue(keys::cleanupBackend, mirroredCleanupBackend);
}

void AppState::setFrontmostWindowContextEnabled(bool value) {
  const bool changed = mirroredFrontmostWindowContextEnabled != value;
  mirroredFrontmostWindowContextEnabled = value;
  cleanupSettingsDefaults.setValue(keys::frontmostWindowContextEnabled, value);
  if (changed) emit frontmostWindowContextEnabledChanged();
}

void AppState::setPlaySounds(bool value) {
  const bool changed = mirroredPlaySounds != value;
  mirroredPlaySounds = value;
  cleanupSettingsDefaults.setValue(keys::playSounds, value);
  if (changed) emit playSoundsChanged();
}

void AppState::setPostPasteLearningEnabled(bool value) {
  const bool changed = mirroredPostPasteLearningEnabled != value;
  mirroredPostPasteLearningEnabled = value;
  cleanupSettingsDefaults.setValue(keys::postPasteLearningEnabled, value);
  if (postPasteLearningCoordinator) postPasteLearningCoordinator->learningEnabled = value;
  if (changed) emit postPasteLearningEnabledChanged(value);
}

void AppState::setIgnoreOtherSpeakers(bool value) {
  const bool changed = mirroredIgnoreOtherSpeakers != value;
  mirroredIgnoreOtherSpeakers = value;
  cleanupSettingsDefaults.setValue(keys::ignoreOtherSpeakers, value);
  if (changed) emit ignoreOtherSpeakersChanged();
}

// Bound settings.

bool AppState::writeBool(const QString& key, bool fallback, bool value) {
  const bool changed = cleanupSettingsDefaults.boolValue(key, fallback) != value;
  cleanupSettingsDefaults.setValue(key, value);
  return changed;
}

bool AppState::writeString(const QString& key, const QString& fallback, const QString& value) {
  const bool changed = cleanupSettingsDefaults.stringValue(key, fallback) != value;
  cleanupSettingsDefaults.setValue(key, value);
  return changed;
}

bool AppState::cleanupEnabled() const { return cleanupSettingsDefaults.boolValue(keys::cleanupEnabled, true); }
void AppState::setCleanupEnabled(bool value) {
  if (writeBool(keys::cleanupEnabled, true, value)) emit cleanupEnabledChanged();
}

bool AppState::transcriptionLabEnabled() const {
  return cleanupSettingsDefaults.boolValue(keys::transcriptionLabEnabled, false);
}
void AppState::setTranscriptionLabEnabled(bool value) {
  if (writeBool(keys::transcriptionLabEnabled, false, value)) emit transcriptionLabEnabledChanged();
}

QString AppState::cleanupPrompt() const {
  return cleanupSettingsDefaults.stringValue(keys::cleanupPrompt, builtInCleanupPrompt);
}
void AppState::setCleanupPrompt(const QString& value) {
  if (writeString(keys::cleanupPrompt, builtInCleanupPrompt, value)) emit cleanupPromptChanged();
}

QString AppState::speechModel() const {
  return cleanupSettingsDefaults.stringValue(keys::speechModel, settingsDefaults::speechModel);
}
void AppState::setSpeechModel(const QString& value) {
  if (writeString(keys::speechModel, settingsDefaults::speechModel, value)) emit speechModelChanged();
}

QString AppState::preferredLanguage() const {
  return cleanupSettingsDefaults.stringValue(keys::preferredLanguage, settingsDefaults::preferredLanguage);
}
void AppState::setPreferredLanguage(const QString& value) {
  if (writeString(keys::preferredLanguage, settingsDefaults::preferredLanguage, value)) {
    emit preferredLanguageChanged();
  }
}

QString AppState::fennowChatHost() const { return cleanupSettingsDefaults.stringValue(keys::fennowChatHost); }
void AppState::setFennowChatHost(const QString& value) {
  if (writeString(keys::fennowChatHost, {}, value)) emit fennowChatHostChanged();
}

QString AppState::fennowChatApiKey() { return credentials->value(keys::fennowChatApiKey); }
void AppState::setFennowChatApiKey(const QString& value) { credentials->set(keys::fennowChatApiKey, value); }

bool AppState::fennowChatEnabled() const {
  return cleanupSettingsDefaults.boolValue(keys::fennowChatEnabled, fennowChatEnabledDefault);
}
void AppState::setFennowChatEnabled(bool value) {
  if (writeBool(keys::fennowChatEnabled, fennowChatEnabledDefault, value)) emit fennowChatEnabledChanged();
}

bool AppState::fennowChatIncludeScreenContext() const {
  return cleanupSettingsDefaults.boolValue(keys::fennowChatIncludeScreenContext, true);
}
void AppState::setFennowChatIncludeScreenContext(bool value) {
  if (writeBool(keys::fennowChatIncludeScreenContext, true, value)) emit fennowChatIncludeScreenContextChanged();
}

QString AppState::trelloApiKey() { return credentials->value(keys::trelloApiKey); }
void AppState::setTrelloApiKey(const QString& value) { credentials->set(keys::trelloApiKey, value); }

QString AppState::trelloToken() { return credentials->value(keys::trelloToken); }
void AppState::setTrelloToken(const QString& value) { credentials->set(keys::trelloToken, value); }

QString AppState::trelloDefaultListId() const { return cleanupSettingsDefaults.stringValue(keys::trelloDefaultListId); }
void AppState::setTrelloDefaultListId(const QString& value) {
  if (writeString(keys::trelloDefaultListId, {}, value)) emit trelloDefaultListIdChanged();
}

bool AppState::pauseMediaWhileRecording() const {
  return cleanupSettingsDefaults.boolValue(keys::pauseMediaWhileRecording, true);
}
void AppState::setPauseMediaWhileRecording(bool value) {
  if (writeBool(keys::pauseMediaWhileRecording, true, value)) emit pauseMediaWhileRecordingChanged();
}

// Credentials.

void AppState::decideFennowChatEnabledDefault() {
  const CredentialCache::Availability availability = credentials->availability(keys::fennowChatApiKey);
  if (fennowChatEnabledDefaultDecided ||
      (availability != CredentialCache::Availability::known && availability != CredentialCache::Availability::locked)) {
    return;
  }
  fennowChatEnabledDefaultDecided = true;
  const bool wasEnabled = fennowChatEnabled();
  // A key kept in a locked keyring is present: the chord stays, and its use reads the key.
  fennowChatEnabledDefault =
      availability == CredentialCache::Availability::locked || !credentials->value(keys::fennowChatApiKey).isEmpty();
  if (fennowChatEnabled() == wasEnabled) return;
  emit fennowChatEnabledChanged();
  hotkeyMonitor.updateBindings(chordBindings());
}

void AppState::credentialChanged(const QString& name) {
  if (name == keys::fennowChatApiKey) {
    decideFennowChatEnabledDefault();
    emit fennowChatApiKeyChanged();
  } else if (name == keys::trelloApiKey) {
    emit trelloApiKeyChanged();
  } else if (name == keys::trelloToken) {
    emit trelloTokenChanged();
  }
}

// Start-up.

QCoro::Task<> AppState::initialize() {
  if (isInitializing) {
    // The running start-up looks at this when it ends, so a grant given meanwhile still
    // starts the hotkeys.
    initializeRequestedWhileRunning = true;
    co_return;
  }
  QPointer<AppState> self(this);
  do {
    initializeRequestedWhileRunning = false;
    isInitializing = true;
    co_await runInitialization();
    if (!self) co_return;
    isInitializing = false;
  } while (initializeRequestedWhileRunning && !hotkeyMonitorStarted && !hasShutDown);
  initializeRequestedWhileRunning = false;
}

QCoro::Task<> AppState::runInitialization() {
  QPointer<AppState> self(this);

  if (!cleanupSettingsDefaults.boolValue(hasSetLaunchAtLoginKey, false)) {
    cleanupSettingsDefaults.setValue(hasSetLaunchAtLoginKey, true);
    // Not retried and not reported: the flag is already set.
    loginItems.registerMainApp();
  }

  PermissionChecks& permissions = PermissionChecker::current();
  bool microphoneGranted = false;
  switch (permissions.microphoneStatus()) {
    case MicrophoneAuthorization::granted:
      microphoneGranted = true;
      break;
    case MicrophoneAuthorization::notDetermined:
      microphoneGranted = co_await permissions.requestMicrophone();
      if (!self) co_return;
      break;
    case MicrophoneAuthorization::denied:
      break;
  }
  if (!microphoneGranted) {
    setErrorMessage(microphoneRequiredMessage);
    setStatus(AppStatus::error);
    debugLogStore.log(DebugLogCategory::model, microphoneRequiredMessage);
    co_return;
  }
  logMicrophonesAtStartUp();

  const bool accessibilityTrusted = permissions.isAccessibilityTrusted();
  if (!inputMonitoringChecker()) {
    inputMonitoringPrompter();
    if (showSettingsWindow) showSettingsWindow();
  } else if (!accessibilityTrusted) {
    if (showSettingsWindow) showSettingsWindow();
  }

  fennowChatWindowController->isTrelloConfigured = [self] { return self && self->isTrelloConfigured(); };
  fennowChatWindowController->onSendToTrello = [self](const QString& command,
                                                      const std::optional<QString>& description) {
    if (self) self->sendToTrello(command, description);
  };
  fetchTrelloBoardsOnceReadable();

  overlay->onNoSoundSettingsTapped = [self] {
    if (self && self->showSettingsWindow) self->showSettingsWindow();
  };

  // A fresh engine bound to the target device (none at first: the system default input),
  // prepared so that the first recording starts quickly.
  audioRecorder.resetEngine();
  pasteTargetMonitor.start();

  setStatus(AppStatus::loading);
  const bool onboardingCompleted = cleanupSettingsDefaults.boolValue(settingsKeys::onboardingCompleted, false);
  if (onboardingCompleted) overlay->show(OverlayMessage::modelLoading());
  debugLogStore.log(DebugLogCategory::model, QStringLiteral("App initialization started."));

  if (modelManager->state() != ModelManagerState::ready) {
    co_await loadSpeechModel(speechModel());
    if (!self) co_return;
  }
  // Only the model's own pill: a failed load may already have let a store's pill show in its place
  // (a read-only data folder with no model in it), which must stay.
  if (onboardingCompleted && overlay->currentMessage() &&
      overlay->currentMessage()->kind() == OverlayMessage::Kind::modelLoading) {
    overlay->dismiss();
  }

  if (modelManager->state() != ModelManagerState::ready) co_return;
  co_await startHotkeyMonitoring();
  if (!self) co_return;
  co_await applyCleanupBackendSettings();
}

void AppState::logMicrophonesAtStartUp() {
  if (!inputDeviceNames) return;
  // Never on the main thread: a stalled sound server holds the list up for seconds.
  if (!startUpQuestions) startUpQuestions = std::make_unique<SerialQueue>(QStringLiteral("Wendril Start-up Inputs"));
  startUpQuestions->async([this, names = inputDeviceNames] {
    const QStringList found = names();
    // Queued to this object: dropped with it when the coordinator is gone by then.
    QMetaObject::invokeMethod(
        this, [this, found] { logMicrophonesFound(found); }, Qt::QueuedConnection);
  });
}

void AppState::logMicrophonesFound(const QStringList& names) {
  if (names.isEmpty()) {
    // Not a reason to stop: the desktop may list one later, and a dictation without one says so.
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("Start-up found no microphone; dictation records once one is available."));
    return;
  }
  debugLogStore.log(DebugLogCategory::model,
                    QStringLiteral("Start-up found %1 microphone(s): %2.").arg(names.size()).arg(names.join(", ")));
}

QCoro::Task<> AppState::startHotkeyMonitoring() {
  QPointer<AppState> self(this);
  // Each callback runs on the monitor's queue and only hands its event to the main thread.
  const auto onMain = [self](std::function<void(AppState&)> body) {
    return [self, body = std::move(body)] {
      postToMainThread(self.data(), [self, body] {
        if (self) body(*self);
      });
    };
  };
  // The monitor only listens, so a chord's keys also reach the focused field: whatever they typed
  // there is no correction of the user's.
  const auto onChordStart = [onMain](std::function<void(AppState&)> body) {
    return onMain([body = std::move(body)](AppState& s) {
      s.postPasteLearningCoordinator->endSessions();
      body(s);
    });
  };
  hotkeyMonitor.onRecordingStart = nullptr;
  hotkeyMonitor.onRecordingStop = nullptr;
  hotkeyMonitor.onRecordingRestart = onMain([](AppState& s) { s.handleRecordingRestart(); });
  hotkeyMonitor.onPushToTalkStart =
      onChordStart([](AppState& s) { s.handleDictationChordStart(ChordAction::pushToTalk); });
  hotkeyMonitor.onPushToTalkStop = onMain([](AppState& s) { s.handleDictationChordStop(ChordAction::pushToTalk); });
  hotkeyMonitor.onToggleToTalkStart =
      onChordStart([](AppState& s) { s.handleDictationChordStart(ChordAction::toggleToTalk); });
  hotkeyMonitor.onToggleToTalkStop = onMain([](AppState& s) { s.handleDictationChordStop(ChordAction::toggleToTalk); });
  hotkeyMonitor.onFennowChatStart = onChordStart([](AppState& s) { s.handleFennowChatStart(); });
  hotkeyMonitor.onFennowChatStop = [] {};
  hotkeyMonitor.onCopyHistoryOpen = onChordStart([](AppState& s) {
    if (s.showCopyHistoryWindow) s.showCopyHistoryWindow();
  });

  hotkeyMonitor.updateBindings(chordBindings());

  if (hotkeyMonitorStarted) {
    debugLogStore.log(DebugLogCategory::hotkey,
                      QStringLiteral("Hotkey monitor start skipped because it is already active."));
    if (status() != AppStatus::error) {
      setStatus(AppStatus::ready);
      setErrorMessage(std::nullopt);
    }
    co_return;
  }

  PermissionChecks& permissions = PermissionChecker::current();
  if (!permissions.isAccessibilityTrusted()) {
    permissions.requestAccessibility();
    setErrorMessage(accessibilityRequiredMessage);
    setStatus(AppStatus::error);
    debugLogStore.log(DebugLogCategory::hotkey, accessibilityRequiredMessage);
    startPermissionPolling();
    co_return;
  }
  if (!inputMonitoringChecker()) {
    inputMonitoringPrompter();
    setErrorMessage(inputMonitoringRequiredMessage);
    setStatus(AppStatus::error);
    debugLogStore.log(DebugLogCategory::hotkey, inputMonitoringRequiredMessage);
    startPermissionPolling();
    co_return;
  }

  if (!hotkeyMonitor.start()) {
    setErrorMessage(hotkeyStartFailedMessage);
    setStatus(AppStatus::error);
    debugLogStore.log(DebugLogCategory::hotkey, hotkeyStartFailedMessage);
    co_return;
  }
  hotkeyMonitorStarted = true;
  permissionPollTimer.reset();
  setStatus(AppStatus::ready);
  setErrorMessage(std::nullopt);
  debugLogStore.log(DebugLogCategory::hotkey, QStringLiteral("Hotkey monitor is ready."));
  disconnect(appActivationObserver);
  if (auto* app = qGuiApp) {
    appActivationObserver =
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
          if (state == Qt::ApplicationActive) hotkeyMonitor.ensureEventTapEnabled();
        });
  }
}

void AppState::startPermissionPolling() {
  permissionPollTimer = std::make_unique<QTimer>();
  permissionPollTimer->setInterval(permissionPollInterval);
  QPointer<AppState> self(this);
  QTimer* timer = permissionPollTimer.get();
  connect(timer, &QTimer::timeout, this, [self, timer] {
    // A tick of a timer already replaced or stopped does nothing.
    if (!self || self->permissionPollTimer.get() != timer) return;
    PermissionChecks& permissions = PermissionChecker::current();
    if (!permissions.isAccessibilityTrusted() || !self->inputMonitoringChecker()) return;
    // The timer goes once this tick has returned; deleting it from its own timeout is not safe.
    timer->stop();
    self->permissionPollTimer.release()->deleteLater();
    self->initialize();
  });
  permissionPollTimer->start();
}

// Chords.

ChordBindings AppState::chordBindings() const {
  ChordBindings bindings{{ChordAction::pushToTalk, pushToTalkChord()},
                         {ChordAction::toggleToTalk, toggleToTalkChord()}};
  if (fennowChatEnabled() || fennowChatRecording) bindings.insert_or_assign(ChordAction::fennowChat, fennowChatChord());
  if (!copyHistoryChord().keys().isEmpty()) bindings.insert_or_assign(ChordAction::copyHistory, copyHistoryChord());
  return bindings;
}

void AppState::persistChordBindings() {
  for (const ChordAction action :
       {ChordAction::pushToTalk, ChordAction::toggleToTalk, ChordAction::fennowChat, ChordAction::copyHistory}) {
    // A refused save keeps what the store holds; nothing to report here.
    chordBindingStore.saveChord(chords.at(action), action);
  }
}

void AppState::updateChord(const KeyChord& newChord, ChordAction action) {
  if (chordBindingStore.saveChord(newChord, action)) {
    // Observers that already show the refused chord are told to show the kept one again.
    emit chordsChanged();
    setShortcutErrorMessage(shortcutInUseMessage);
    return;
  }
  setShortcutErrorMessage(std::nullopt);
  chords.insert_or_assign(action, newChord);
  emit chordsChanged();
  hotkeyMonitor.updateBindings(chordBindings());
}

// Cleanup backend and speech model.

QCoro::Task<> AppState::applyCleanupBackendSettings() {
  QPointer<AppState> self(this);
  if (cleanupEnabled()) {
    debugLogStore.log(
        DebugLogCategory::model,
        QStringLiteral("Cleanup backend is localModels. shouldLoadLocalModels=") + QStringLiteral("true"));
    if (cleanupModel) {
      co_await cleanupModel->ensureSelectedModelLoaded();
      if (!self) co_return;
      // Cleanup was turned off while the model loaded: that later choice stands.
      if (!cleanupEnabled()) cleanupModel->unloadModels();
    }
  } else {
    debugLogStore.log(DebugLogCategory::model, QStringLiteral("Cleanup disabled; unloading local cleanup models."));
    if (cleanupModel) cleanupModel->unloadModels();
  }
  emit changed();
}

namespace {

// Why the engine host could not start, in one short line for the pill: a Node.js too old, or a
// host that did not come up (no Node.js, one that ends at once or never answers, one that speaks
// no engine host's frames). Nothing for a failure of the model itself, which another model mends.
std::optional<QString> enginesCannotStartReason(const DomainError* error) {
  constexpr qsizetype maxReasonLength = 80;
  for (const DomainError* cause = error; cause; cause = cause->underlying.get()) {
    if (cause->domain != QLatin1String(engineHostErrorDomain)) continue;
    const int code = cause->code - 1;
    if (code == static_cast<int>(EngineErrorCode::nodeTooOld)) {
      // The log has the whole line; the pill has room for one.
      static const QRegularExpression version(QStringLiteral("Node\\.js (\\S+) "));
      const QRegularExpressionMatch found = version.match(cause->message);
      return found.hasMatch() ? QStringLiteral("Node.js %1 is too old: run make build again").arg(found.captured(1))
                              : cause->message;
    }
    if (code != static_cast<int>(EngineErrorCode::hostUnavailable) &&
        code != static_cast<int>(EngineErrorCode::protocol)) {
      continue;
    }
    // What the host wrote last follows a colon, and is in the log.
    QString line = cause->message.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (const qsizetype colon = line.indexOf(QLatin1String(": ")); colon > 0) line.truncate(colon);
    if (line.endsWith(QLatin1Char('.'))) line.chop(1);
    if (line.size() > maxReasonLength) line = line.left(maxReasonLength - 1).trimmed() + QChar(0x2026);
    return line;
  }
  return std::nullopt;
}

}  // namespace

QCoro::Task<> AppState::loadSpeechModel(QString name) {
  QPointer<AppState> self(this);
  // The manager refuses a name outside the catalogue without a word; the log gets the line
  // any other failed load leaves.
  const bool known = SpeechModelDescriptor::descriptor(name).has_value();
  co_await modelManager->loadModel(name);
  if (!self) co_return;
  if (!known && modelManager->state() == ModelManagerState::error) {
    const auto& error = modelManager->error();
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("Speech model ") + name + QStringLiteral(" failed to load: ") +
                          (error ? error->message : QStringLiteral("Unknown speech model ") + name));
  }
  if (!self) co_return;
  switch (modelManager->state()) {
    case ModelManagerState::idle:
    case ModelManagerState::loading:
      break;
    case ModelManagerState::ready:
      if (errorMessage() && errorMessage()->startsWith(speechModelFailurePrefix)) {
        setErrorMessage(std::nullopt);
        if (status() == AppStatus::error) setStatus(AppStatus::ready);
      }
      break;
    case ModelManagerState::error: {
      setStatus(AppStatus::error);
      if (!errorMessage() || errorMessage()->startsWith(speechModelFailurePrefix)) {
        const auto& error = modelManager->error();
        setErrorMessage(speechModelFailurePrefix +
                        (error ? error->message : QStringLiteral("Failed to load speech model")));
      }
      // Nothing the user does in the app mends these: the pill says what happened.
      if (const std::optional<QString> reason =
              enginesCannotStartReason(modelManager->error() ? &*modelManager->error() : nullptr);
          reason && overlay) {
        overlay->show(OverlayMessage::enginesCannotStart(*reason));
      }
      break;
    }
  }
}

bool AppState::hasNoInputDeviceError() const {
  return status() == AppStatus::error && !isRecording() && !isTranscribing && errorMessage() == noInputDeviceMessage;
}

void AppState::handleAudioDeviceChange() {
  audioRecorder.targetDeviceID = selectedInputDeviceIDProvider ? selectedInputDeviceIDProvider() : std::nullopt;
  resetAudioRecorder();
  if (hasNoInputDeviceError()) {
    setErrorMessage(std::nullopt);
    setStatus(AppStatus::ready);
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("Audio engine reset cleared stale no-input recording error."));
  }
  debugLogStore.log(DebugLogCategory::model, QStringLiteral("Audio engine reset for device change."));
}

bool AppState::isDictationSettled() const { return !isDictationInProgress() && pendingPastes.empty(); }

void AppState::writeStoresNow() {
  if (copyHistory) {
    copyHistory->save();
    copyHistory->fileWriter().waitUntilIdle();
  }
}

void AppState::shutdown() {
  if (hasShutDown) return;
  hasShutDown = true;
  permissionPollTimer.reset();
  // A chat or Trello request still waiting for its reply would never be answered now: it ends
  // here as cancelled, and what waited on it with it.
  if (networkSends && networkSends->underWay() > 0) {
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("Quitting: %1 chat or Trello request(s) under way were cancelled.")
                          .arg(networkSends->underWay()));
  }
  if (networkSends) networkSends->cancelAll();
  // The window capture would otherwise go on reading the screen while the app goes down.
  if (recordingOCRPrefetch) recordingOCRPrefetch->cancel();
  recordingOCRPrefetchOwner.clear();
  if (cleanupModel) {
    // A generation still running would use the backend released below.
    cleanupModel->cancelGenerationAndWait(shutdownGenerationWaitLimit);
    cleanupModel->unloadModels();
    cleanupModel->shutdownBackend();
  }
  // Directly: the app is quitting, so a queued line would never be written; what the cleanup
  // model logged on its way down comes first.
  debugLogStore.takeQueuedLines();
  debugLogStore.log(DebugLogCategory::model, QStringLiteral("Shutdown llama backend."));
  // A paste that never learned where it went was no password's, unless it waited with a field that
  // was one or could not be asked: its text is kept as any other.
  for (auto& [pasteID, pending] : pendingPastes) keepInCopyHistory(pending, textPaster.mayBeSecret(pasteID));
}

}  // namespace wendril
