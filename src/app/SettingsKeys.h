#pragma once

#include <QString>

// The coordinator's keys in the settings store, spelled as the store holds them.
namespace wendril::settingsKeys {

// Bound settings: read from and written to the store on every access.
inline const QString cleanupEnabled = QStringLiteral("cleanupEnabled");
inline const QString transcriptionLabEnabled = QStringLiteral("transcriptionLabEnabled");
inline const QString cleanupPrompt = QStringLiteral("cleanupPrompt");
inline const QString speechModel = QStringLiteral("speechModel");
inline const QString preferredLanguage = QStringLiteral("preferredLanguage");
inline const QString fennowChatHost = QStringLiteral("fennowChatHost");
inline const QString fennowChatEnabled = QStringLiteral("fennowChatEnabled");
inline const QString fennowChatIncludeScreenContext = QStringLiteral("fennowChatIncludeScreenContext");
inline const QString trelloDefaultListId = QStringLiteral("trelloDefaultListId");
inline const QString pauseMediaWhileRecording = QStringLiteral("pauseMediaWhileRecording");

// Credentials: these names are also their names in the secret store.
inline const QString fennowChatApiKey = QStringLiteral("fennowChatApiKey");
inline const QString trelloApiKey = QStringLiteral("trelloApiKey");
inline const QString trelloToken = QStringLiteral("trelloToken");

// Mirrored settings: read once at construction, written back, then kept in memory.
inline const QString cleanupBackend = QStringLiteral("cleanupBackend");
inline const QString frontmostWindowContextEnabled = QStringLiteral("frontmostWindowContextEnabled");
inline const QString playSounds = QStringLiteral("playSounds");
inline const QString postPasteLearningEnabled = QStringLiteral("postPasteLearningEnabled");
inline const QString ignoreOtherSpeakers = QStringLiteral("ignoreOtherSpeakers");

// Whether the first-run setup was completed.
inline const QString onboardingCompleted = QStringLiteral("onboardingCompleted");

// Whether the app keeps a setting under `key`: these keys and those its services declare. A file
// that holds none of them is no settings file of the app's.
bool isKnown(const QString& key);

}  // namespace wendril::settingsKeys

namespace wendril::settingsDefaults {

inline const QString speechModel = QStringLiteral("openai_whisper-small.en");
inline const QString preferredLanguage = QStringLiteral("auto");
// The only cleanup backend there is.
inline const QString cleanupBackend = QStringLiteral("localModels");

}  // namespace wendril::settingsDefaults
