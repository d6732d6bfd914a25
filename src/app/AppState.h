#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "app/AppStatus.h"
#include "core/DebugLog.h"

namespace wendril {

class DebugLogStore;
class DebugLogWindowController;
class SecretStore;
class SettingsStore;

// The single coordinator: the dictation status and the user's settings. Main thread only.
//
// Bound settings are read from and written to the settings store on every access; a key
// never written reads as its default. Mirrored settings are read once at construction,
// written back at once, and from then on the in-memory value is the truth and each setter
// writes it through. Credentials live in the secret store: a value found under a
// credential's name in the settings store is moved there, and removed from the settings
// store only once the secret store has taken it durably.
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

  // `settingsStore` is the standard store for both the bound and the mirrored settings.
  AppState(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore,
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
  // The post-paste learning coordinator follows through `postPasteLearningEnabledChanged`.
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
  // When never written: whether a chat API key was present when this object was made.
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

  // The default of "cleanupPrompt": the cleanup engine's built-in prompt, set by whoever
  // wires the cleanup engine.
  QString builtInCleanupPrompt;

  // Services.
  SettingsStore& cleanupSettingsDefaults;
  SecretStore& secretStore;
  DebugLogStore& debugLogStore;
  DebugLogWindowController* debugLogWindowController;

  // The closures handed to services that log; both hold the log weakly.
  DebugLogger debugLogger;
  DebugLogger sensitiveDebugLogger;

  // Per-dictation and start-up state.
  std::optional<PipelineOwner> pipelineOwner;
  bool isInitializing = false;
  bool hotkeyMonitorStarted = false;
  bool isTranscribing = false;
  bool activeCleanupAttempted = false;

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

 private:
  // Moves a value left in the settings store to the secret store; gives the value back when
  // the secret store did not take it, so the caller uses the copy that was kept.
  std::optional<QString> migrateCredential(const QString& name);
  QString credential(const QString& name);
  // True when the value changed.
  bool setCredential(const QString& name, const QString& value);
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
};

}  // namespace wendril
