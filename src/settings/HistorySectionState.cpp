/*
 * Connects a lab controller to the app state through a set of closures, so the controller reaches
 * stores, reruns and settings by those calls. Selections flow both ways: the sync closures write a
 * choice made in the lab to the live settings, and `syncTranscriptionLabSelections` brings the
 * live settings to the controller. The closures keep a plain pointer to the app state, which must
 * outlive the controller.
 */
#include "settings/HistorySectionState.h"

#include "app/AppState.h"
#include "cleanup/TextCleanupManager.h"
#include "lab/TranscriptionLabArchiving.h"
#include "lab/TranscriptionLabController.h"

namespace wendril {

// The controller is initialized before the `appState` member, following the order in the class.
// That works because the maker is static and gets the constructor's parameter. The cleanup manager
// must already exist, since the maker reads its selected kind.
HistorySectionState::HistorySectionState(AppState& appState, QObject* parent)
    : QObject(parent), transcriptionLabController(makeTranscriptionLabController(appState, this)), appState(appState) {
  connect(&appState, &AppState::speechModelChanged, this, &HistorySectionState::syncTranscriptionLabSelections);
  connect(appState.textCleanupManager.get(), &TextCleanupManager::selectedCleanupModelKindChanged, this,
          &HistorySectionState::syncTranscriptionLabSelections);
}

TranscriptionLabController* HistorySectionState::makeTranscriptionLabController(AppState& appState, QObject* parent) {
  AppState* state = &appState;
  // Designated initializers must follow the order in which the struct declares its fields, so a
  // new closure has to go in its declared place.
  TranscriptionLabController::Closures closures{
      .loadStageTimings = [state]() -> Result<QHash<QUuid, TranscriptionLabStageTimings>> {
        // A missing store counts as an empty success, not an error, so the lab has no timings to
        // show instead of a failure.
        if (!state->transcriptionLabStore) return QHash<QUuid, TranscriptionLabStageTimings>{};
        return state->transcriptionLabStore->loadTimings();
      },
      // A damaged index is moved aside by the archive, never deleted; the Lab then starts empty.
      .loadEntries = [state]() -> Result<QList<TranscriptionLabEntry>> {
        if (!state->transcriptionLabStore) return QList<TranscriptionLabEntry>{};
        return state->transcriptionLabStore->loadIndex();
      },
      .audioURLForEntry = [state](const TranscriptionLabEntry& entry) -> std::optional<QString> {
        if (!state->transcriptionLabStore) return std::nullopt;
        return state->transcriptionLabStore->audioFilePath(entry);
      },
      .runTranscription = [state](TranscriptionLabEntry entry, QString speechModelID,
                                  bool usesSpeakerTagging) -> QCoro::Task<Result<TranscriptionLabTranscriptionResult>> {
        // This lambda is not a coroutine itself: it passes on the task the state returns. The
        // arguments are taken by value and moved along, so the task does not depend on the
        // caller's variables. The cleanup rerun below works the same way.
        return state->rerunLabTranscription(std::move(entry), std::move(speechModelID), usesSpeakerTagging);
      },
      .runCleanup = [state](TranscriptionLabEntry entry, QString text, LocalCleanupModelKind kind, QString prompt,
                            bool usesCapturedOCR) -> QCoro::Task<Result<TranscriptionLabCleanupResult>> {
        return state->rerunLabCleanup(std::move(entry), std::move(text), kind, std::move(prompt), usesCapturedOCR);
      },
      .loadSpeakerProfiles = [state](QUuid entryID) -> Result<QList<TranscriptionLabSpeakerProfile>> {
        return state->transcriptionLabSpeakerProfileStore->load(entryID);
      },
      .saveSpeakerProfile = [state](const TranscriptionLabSpeakerProfile& profile) -> Result<void> {
        return state->transcriptionLabSpeakerProfileStore->upsert(profile);
      },
      .loadRecognizedVoices = [state]() -> Result<QList<RecognizedVoiceProfile>> {
        return state->recognizedVoiceStore->loadAll();
      },
      .updateGlobalVoiceProfile = [state](const TranscriptionLabSpeakerProfile& profile)
          -> Result<std::optional<RecognizedVoiceProfile>> { return state->syncRecognizedVoice(profile); },
      // The Recognized Voices page reads the stores afresh whenever it is shown.
      .notifyRecognizedVoicesDidChange = [] {},
      .syncSelectedSpeechModelID =
          [state](QString name) {
            // Choosing a model here changes the app's live setting and then loads that model. If
            // the setter signals a change, the new name comes back through
            // `syncTranscriptionLabSelections`, which only applies it to the controller, so the
            // round trip ends there.
            state->setSpeechModel(name);
            state->loadSpeechModel(name);
          },
      .syncSpeakerTaggingEnabled = [state](bool enabled) { state->setIgnoreOtherSpeakers(enabled); },
      .syncSelectedCleanupModelKind =
          [state](LocalCleanupModelKind kind) {
            TextCleanupManager& manager = *state->textCleanupManager;
            // Stores the choice as well.
            manager.setSelectedCleanupModelKind(kind);
            // Choosing a model while cleanup is off loads nothing.
            if (state->cleanupEnabled()) manager.ensureModelLoaded(kind);
          },
  };
  // The controller starts from the live settings, so its selections are right even before the
  // first sync.
  return new TranscriptionLabController(appState.speechModel(), appState.ignoreOtherSpeakers(),
                                        appState.textCleanupManager->selectedCleanupModelKind(), std::move(closures),
                                        parent);
}

// Passes all three selections each time, whichever signal came in, so the controller never holds a
// mix of old and new values from separate updates.
void HistorySectionState::syncTranscriptionLabSelections() {
  transcriptionLabController->applySelections(appState.speechModel(), appState.ignoreOtherSpeakers(),
                                              appState.textCleanupManager->selectedCleanupModelKind());
}

void HistorySectionState::refreshTranscriptionLab() {
  // Syncing comes first so that the reload already runs with the current selections.
  syncTranscriptionLabSelections();
  transcriptionLabController->reload();
}

}  // namespace wendril
