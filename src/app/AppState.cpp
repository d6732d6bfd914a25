#include "app/AppState.h"

#include "app/DebugLogStore.h"
#include "app/DebugLogWindowController.h"
#include "app/SettingsKeys.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

namespace wendril {

namespace keys = settingsKeys;

AppState::AppState(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore,
                   QObject* parent)
    : QObject(parent),
      cleanupSettingsDefaults(settingsStore),
      secretStore(secretStore),
      debugLogStore(debugLogStore),
      debugLogWindowController(new DebugLogWindowController(&debugLogStore, this)) {
  // Credentials left in the settings store leave it as early as possible.
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    migrateCredential(name);
  }

  // Whatever is stored, the one backend is used.
  mirroredCleanupBackend = settingsDefaults::cleanupBackend;
  mirroredFrontmostWindowContextEnabled = settingsStore.boolValue(keys::frontmostWindowContextEnabled, false);
  mirroredPostPasteLearningEnabled = settingsStore.boolValue(keys::postPasteLearningEnabled, true);
  mirroredIgnoreOtherSpeakers = settingsStore.boolValue(keys::ignoreOtherSpeakers, false);
  mirroredPlaySounds = settingsStore.boolValue(keys::playSounds, true);

  fennowChatEnabledDefault = !fennowChatApiKey().isEmpty();

  settingsStore.setValue(keys::cleanupBackend, mirroredCleanupBackend);
  settingsStore.setValue(keys::frontmostWindowContextEnabled, mirroredFrontmostWindowContextEnabled);
  settingsStore.setValue(keys::postPasteLearningEnabled, mirroredPostPasteLearningEnabled);
  settingsStore.setValue(keys::ignoreOtherSpeakers, mirroredIgnoreOtherSpeakers);
  settingsStore.setValue(keys::playSounds, mirroredPlaySounds);

  debugLogger = DebugLogStore::makeLogger(&debugLogStore);
  sensitiveDebugLogger = DebugLogStore::makeSensitiveLogger(&debugLogStore);
}

AppState::~AppState() = default;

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

QString AppState::fennowChatApiKey() { return credential(keys::fennowChatApiKey); }
void AppState::setFennowChatApiKey(const QString& value) {
  if (setCredential(keys::fennowChatApiKey, value)) emit fennowChatApiKeyChanged();
}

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

QString AppState::trelloApiKey() { return credential(keys::trelloApiKey); }
void AppState::setTrelloApiKey(const QString& value) {
  if (setCredential(keys::trelloApiKey, value)) emit trelloApiKeyChanged();
}

QString AppState::trelloToken() { return credential(keys::trelloToken); }
void AppState::setTrelloToken(const QString& value) {
  if (setCredential(keys::trelloToken, value)) emit trelloTokenChanged();
}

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

std::optional<QString> AppState::migrateCredential(const QString& name) {
  const auto leftover = cleanupSettingsDefaults.optionalString(name);
  if (!leftover) return std::nullopt;
  if (leftover->isEmpty()) {
    // Nothing to move; an empty copy must not blank a key the secret store holds.
    cleanupSettingsDefaults.remove(name);
    return std::nullopt;
  }
  if (secretStore.write(name, *leftover)) {
    cleanupSettingsDefaults.remove(name);
    return std::nullopt;
  }
  // The secret store did not take it durably: the settings copy stays the only safe one.
  return leftover;
}

QString AppState::credential(const QString& name) {
  if (const auto kept = migrateCredential(name)) return *kept;
  return secretStore.read(name).value_or(QString());
}

bool AppState::setCredential(const QString& name, const QString& value) {
  const bool changed = credential(name) != value;
  const bool durable = value.isEmpty() ? secretStore.remove(name) : secretStore.write(name, value);
  if (durable) {
    cleanupSettingsDefaults.remove(name);
  } else if (cleanupSettingsDefaults.contains(name)) {
    // A copy the user left in the settings store is read first, so it must not go stale.
    cleanupSettingsDefaults.setValue(name, value);
  }
  return changed;
}

}  // namespace wendril
