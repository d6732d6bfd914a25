/*
 * Holds the voices and their linked prints in memory and writes changes through to the two stores.
 * Memory is altered only after a store call has succeeded, except that a failed load empties it.
 * Each load, save or unlink emits changed after updating the fields, so listeners can read them
 * directly.
 */
#include "settings/RecognizedVoicesState.h"

#include "app/AppState.h"

namespace wendril {

RecognizedVoicesState::RecognizedVoicesState(AppState& appState, QObject* parent)
    : QObject(parent), appState(appState) {}

void RecognizedVoicesState::loadRecognizedVoices() {
  const Result<QList<RecognizedVoiceProfile>> voices = appState.recognizedVoiceStore->loadAll();
  // If the voices failed to load, the prints are not read and the same error is passed on, so one
  // test below covers both results.
  const Result<QList<TranscriptionLabSpeakerProfile>> prints =
      voices.ok() ? appState.transcriptionLabSpeakerProfileStore->loadAll()
                  : Result<QList<TranscriptionLabSpeakerProfile>>(voices.error());
  if (!voices.ok() || !prints.ok()) {
    recognizedVoices.clear();
    recognizedVoiceSpeakerProfilesByID.clear();
    recognizedVoicesErrorMessage = loadFailedMessage;
    emit changed();
    return;
  }
  recognizedVoices = voices.value();
  recognizedVoiceSpeakerProfilesByID.clear();
  for (const TranscriptionLabSpeakerProfile& print : prints.value()) {
    // Prints without a link are left out of the index.
    if (print.recognizedVoiceID) recognizedVoiceSpeakerProfilesByID[*print.recognizedVoiceID].append(print);
  }
  recognizedVoicesErrorMessage.reset();
  emit changed();
}

void RecognizedVoicesState::saveRecognizedVoice(const RecognizedVoiceProfile& voice) {
  if (!appState.recognizedVoiceStore->upsert(voice).ok()) {
    recognizedVoicesErrorMessage = saveFailedMessage;
    emit changed();
    return;
  }
  const auto found = std::find_if(recognizedVoices.begin(), recognizedVoices.end(),
                                  [&](const RecognizedVoiceProfile& shown) { return shown.id == voice.id; });
  // Replacing in place keeps the list order, and so the card order; a voice no longer in the list
  // goes to the end.
  if (found != recognizedVoices.end()) {
    *found = voice;
  } else {
    recognizedVoices.append(voice);
  }
  recognizedVoicesErrorMessage.reset();
  emit changed();
}

void RecognizedVoicesState::unlinkSpeakerProfile(const TranscriptionLabSpeakerProfile& profile) {
  TranscriptionLabSpeakerProfile unlinked = profile;
  unlinked.recognizedVoiceID.reset();
  if (!appState.transcriptionLabSpeakerProfileStore->upsert(unlinked).ok()) {
    recognizedVoicesErrorMessage = unlinkFailedMessage;
    emit changed();
    return;
  }
  // The full reload regroups the prints by voice. afterUnlink runs even if that reload fails,
  // since the unlink itself is already stored.
  loadRecognizedVoices();
  if (afterUnlink) afterUnlink();
}

QList<TranscriptionLabSpeakerProfile> RecognizedVoicesState::linkedSpeakerProfiles(const QUuid& voiceID) const {
  return recognizedVoiceSpeakerProfilesByID.value(voiceID);
}

}  // namespace wendril
