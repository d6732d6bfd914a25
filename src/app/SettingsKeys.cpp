/*
 * Answers whether a key is one the app stores, by looking it up in a single set gathered from this
 * namespace, the services' own declarations and the chord bindings. The set is the whole answer: a
 * setting left out of it counts as unknown, even if some service reads it.
 */
#include "app/SettingsKeys.h"

#include <QSet>

#include "app/AppState.h"
#include "app/UpdaterController.h"
#include "app/UsageStatsStore.h"
#include "assistant/TrelloAPI.h"
#include "capture/AudioDeviceManager.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleanupManager.h"
#include "input/ChordBindingStore.h"
#include "platform/linux/HttpModelHubClient.h"

namespace wendril::settingsKeys {

bool isKnown(const QString& key) {
  // Built on the first call and kept for the rest of the run; C++ makes that first build happen
  // once even if threads race for it. Lookups compare whole keys, case included.
  static const QSet<QString> keys = [] {
    QSet<QString> all{cleanupEnabled,
                      transcriptionLabEnabled,
                      cleanupPrompt,
                      speechModel,
                      preferredLanguage,
                      fennowChatHost,
                      fennowChatEnabled,
                      fennowChatIncludeScreenContext,
                      trelloDefaultListId,
                      pauseMediaWhileRecording,
                      fennowChatApiKey,
                      trelloApiKey,
                      trelloToken,
                      cleanupBackend,
                      frontmostWindowContextEnabled,
                      playSounds,
                      postPasteLearningEnabled,
                      ignoreOtherSpeakers,
                      onboardingCompleted,
                      AppState::hasSetLaunchAtLoginKey,
                      UsageStatsStore::storageKey,
                      QString::fromLatin1(UpdaterController::feedURLKey),
                      QString::fromLatin1(HttpModelHubClient::baseUrlKey),
                      TrelloAPI::baseURLKey,
                      AudioDeviceManager::selectedInputDeviceUIDKey,
                      AudioDeviceManager::legacySelectedInputDeviceIDKey,
                      CorrectionStore::preferredTranscriptionsDraftKey,
                      CorrectionStore::commonlyMisheardDraftKey,
                      TextCleanupManager::selectedCleanupModelKindKey,
                      TextCleanupManager::customCleanupModelPathKey,
                      TextCleanupManager::modelHubBaseURLKey};
    // Chord keys are made by the binding store from the action, so their spelling is not repeated
    // here. The actions themselves are listed by hand: a new one is unknown until it is added to
    // this list.
    for (const ChordAction action :
         {ChordAction::pushToTalk, ChordAction::toggleToTalk, ChordAction::fennowChat, ChordAction::copyHistory}) {
      all.insert(ChordBindingStore::key(action));
    }
    return all;
  }();
  return keys.contains(key);
}

}  // namespace wendril::settingsKeys
