/*
 * Holds the state of the Transcription Lab: the kept entries, the selected one, and the results of
 * rerunning transcription and cleanup on it. Loading, running and settings synchronization go
 * through the supplied closures, and those checked here may be unset. `reload` fills the entries
 * and voices; the two experiment coroutines work on the selected entry and share
 * `runningStageValue`, so one runs at a time. A cleanup prefers the text of the last transcription
 * experiment, and a new transcription discards the earlier cleanup. State changes after
 * construction mostly pass through setters that store the value and then emit its signal.
 */
#include "lab/TranscriptionLabController.h"

#include <QPointer>

#include "core/Clock.h"
#include "lab/TranscriptionLabStore.h"

namespace wendril {

// The initial selections are written straight to the fields, so construction neither emits signals
// nor calls the sync closures.
TranscriptionLabController::TranscriptionLabController(QString speechModelID, bool speakerTagging,
                                                       LocalCleanupModelKind cleanupModelKind, Closures closures,
                                                       QObject* parent)
    : QObject(parent),
      closures(std::move(closures)),
      clock(&Clock::system()),
      selectedSpeechModelIDValue(std::move(speechModelID)),
      usesSpeakerTaggingValue(speakerTagging),
      selectedCleanupModelKindValue(cleanupModelKind) {}

// Reads all three sources before changing anything, so the new state is taken over as a whole or
// not at all. An unset closure counts as a successful load of nothing.
void TranscriptionLabController::reload() {
  const Result<QList<TranscriptionLabEntry>> loadedEntries =
      closures.loadEntries ? closures.loadEntries()
                           : Result<QList<TranscriptionLabEntry>>(QList<TranscriptionLabEntry>{});
  const auto loadedTimings =
      closures.loadStageTimings
          ? closures.loadStageTimings()
          : Result<QHash<QUuid, TranscriptionLabStageTimings>>(QHash<QUuid, TranscriptionLabStageTimings>{});
  const Result<QList<RecognizedVoiceProfile>> loadedVoices =
      closures.loadRecognizedVoices ? closures.loadRecognizedVoices()
                                    : Result<QList<RecognizedVoiceProfile>>(QList<RecognizedVoiceProfile>{});

  if (!loadedEntries.ok() || !loadedTimings.ok() || !loadedVoices.ok()) {
    entriesValue.clear();
    emit entriesChanged();
    setSelectedEntryID(std::nullopt);
    // False leaves the error message alone, so listeners see it go straight to the load failure
    // without being cleared in between.
    resetExperiment(false);
    originalStageTimingsByEntryID.clear();
    recognizedVoicesByID.clear();
    setErrorMessage(loadEntriesFailedMessage);
    return;
  }
  QList<TranscriptionLabEntry> sorted = loadedEntries.value();
  TranscriptionLabStore::sortNewestFirst(sorted);
  originalStageTimingsByEntryID = loadedTimings.value();
  recognizedVoicesByID = byID(loadedVoices.value());

  // Must be in place before `selectedEntry` below, which searches this list to find out whether
  // the selection survived the reload.
  entriesValue = sorted;
  emit entriesChanged();

  // The selected entry still exists, so its experiment results are kept and only the speaker
  // profiles and voices are read again.
  if (selectedEntry()) {
    reloadSpeakerProfiles();
    return;
  }
  // Reached when nothing was selected as well as when the selected entry is gone; results of a
  // vanished entry must not stay on show.
  setSelectedEntryID(std::nullopt);
  resetExperiment();
}

// Takes over selections that come from outside. The flag keeps the setters from passing them back
// through the sync closures, while their change signals are still emitted.
void TranscriptionLabController::applySelections(const QString& speechModelID, bool speakerTagging,
                                                 LocalCleanupModelKind cleanupModelKind) {
  suppressSelectionSynchronization = true;
  setSelectedSpeechModelID(speechModelID);
  setUsesSpeakerTagging(speakerTagging);
  setSelectedCleanupModelKind(cleanupModelKind);
  suppressSelectionSynchronization = false;
}

QCoro::Task<> TranscriptionLabController::runTranscriptionExperiment() {
  const std::optional<TranscriptionLabEntry> entry = selectedEntry();
  // A set `runningStageValue` turns away a second run of either kind. The entry is a copy, so a
  // `reload` during the wait cannot pull it from under the coroutine.
  if (!entry || runningStageValue || !closures.runTranscription) co_return;
  // The controller may be destroyed while the closure is awaited. The pointer then becomes null,
  // and no member may be touched after the `co_await` until it has been checked.
  QPointer<TranscriptionLabController> self(this);
  setRunningStage(RunningStage::transcription);
  setErrorMessage(std::nullopt);
  const double start = clock->uptimeSeconds();
  const Result<TranscriptionLabTranscriptionResult> result =
      co_await closures.runTranscription(*entry, selectedSpeechModelIDValue, usesSpeakerTaggingValue);
  if (!self) co_return;
  if (result.ok()) {
    const TranscriptionLabTranscriptionResult& value = result.value();
    setExperimentRawTranscription(value.rawTranscription);
    // The whole wait for the closure is measured: started at 100.0 and resumed at 102.5 gives 2.5
    // seconds.
    setExperimentTranscriptionDuration(clock->uptimeSeconds() - start);
    setExperimentDiarizationSummary(value.diarizationSummary);
    setExperimentSpeakerTaggedTranscript(value.speakerTaggedTranscript);
    // Without a diarization summary the profiles already shown stay as they are.
    if (value.diarizationSummary) setSpeakerProfiles(value.speakerProfiles);
    // An earlier cleanup was of another transcript.
    setExperimentCorrectedTranscription(QString());
    setExperimentCleanupDuration(std::nullopt);
    setLatestCleanupTranscript(std::nullopt);
  } else {
    // A failed run changes only the message; results of an earlier run remain.
    setErrorMessage(result.error().message);
  }
  // Reached after success and failure alike; while a stage stays set, both experiments refuse to
  // start.
  setRunningStage(std::nullopt);
}

// `basePrompt` is taken by value so that the coroutine owns its copy across the suspension; a
// reference could outlive the caller's string.
QCoro::Task<> TranscriptionLabController::runCleanupExperiment(QString basePrompt) {
  const std::optional<TranscriptionLabEntry> entry = selectedEntry();
  if (!entry || runningStageValue || !closures.runCleanup) co_return;
  // Falls back to the entry's stored transcription while no experiment has produced text, so
  // cleanup can be tried without transcribing first.
  const QString text = !experimentRawTranscriptionValue.isEmpty() ? experimentRawTranscriptionValue
                                                                  : entry->rawTranscription.value_or(QString());
  // Checked before the stage is set, so this exit leaves nothing marked as running. Trimming
  // serves the test only; the closure gets the text with its whitespace.
  if (text.trimmed().isEmpty()) {
    setErrorMessage(nothingToCleanMessage);
    co_return;
  }
  QPointer<TranscriptionLabController> self(this);
  setRunningStage(RunningStage::cleanup);
  setErrorMessage(std::nullopt);
  const double start = clock->uptimeSeconds();
  const Result<TranscriptionLabCleanupResult> result =
      co_await closures.runCleanup(*entry, text, selectedCleanupModelKindValue, basePrompt, usesCapturedOCRValue);
  if (!self) co_return;
  if (result.ok()) {
    setExperimentCorrectedTranscription(result.value().correctedTranscription);
    setExperimentCleanupDuration(clock->uptimeSeconds() - start);
    setLatestCleanupTranscript(result.value().transcript);
  } else {
    setErrorMessage(result.error().message);
  }
  setRunningStage(std::nullopt);
}

// Gives nothing both when no entry is selected and when the selected id is no longer in the list.
std::optional<TranscriptionLabEntry> TranscriptionLabController::selectedEntry() const {
  if (!selectedEntryIDValue) return std::nullopt;
  for (const TranscriptionLabEntry& entry : entriesValue) {
    if (entry.id == *selectedEntryIDValue) return entry;
  }
  return std::nullopt;
}

void TranscriptionLabController::reloadSpeakerProfiles() {
  if (!selectedEntryIDValue) {
    setSpeakerProfiles({});
    return;
  }
  // The voice map is replaced without a signal of its own, so it is refreshed before
  // `setSpeakerProfiles` announces a change; a listener that reads both then finds current voices.
  refreshRecognizedVoices();
  const Result<QList<TranscriptionLabSpeakerProfile>> profiles =
      closures.loadSpeakerProfiles
          ? closures.loadSpeakerProfiles(*selectedEntryIDValue)
          : Result<QList<TranscriptionLabSpeakerProfile>>(QList<TranscriptionLabSpeakerProfile>{});
  if (profiles.ok()) {
    setSpeakerProfiles(profiles.value());
  } else {
    // Profiles from before the failed load are dropped rather than shown next to the error.
    setSpeakerProfiles({});
    setErrorMessage(loadSpeakerProfilesFailedMessage);
  }
}

// A failed load quietly leaves no voices, whereas in `reload` the same failure discards the
// entries and sets an error.
void TranscriptionLabController::refreshRecognizedVoices() {
  if (!closures.loadRecognizedVoices) {
    recognizedVoicesByID.clear();
    return;
  }
  const Result<QList<RecognizedVoiceProfile>> voices = closures.loadRecognizedVoices();
  recognizedVoicesByID = voices.ok() ? byID(voices.value()) : QHash<QUuid, RecognizedVoiceProfile>{};
}

// Puts the experiment back to its state before a run, with captured OCR switched on again. The
// model and tagging selections and the running stage are not touched.
void TranscriptionLabController::resetExperiment(bool clearError) {
  setUsesCapturedOCR(true);
  setExperimentRawTranscription(QString());
  setExperimentCorrectedTranscription(QString());
  setExperimentTranscriptionDuration(std::nullopt);
  setExperimentCleanupDuration(std::nullopt);
  setExperimentDiarizationSummary(std::nullopt);
  setExperimentSpeakerTaggedTranscript(std::nullopt);
  setSpeakerProfiles({});
  setLatestCleanupTranscript(std::nullopt);
  if (clearError) setErrorMessage(std::nullopt);
}

QHash<QUuid, RecognizedVoiceProfile> TranscriptionLabController::byID(const QList<RecognizedVoiceProfile>& voices) {
  // Two voices with one id (never written by the voice store): the first listed, the newest, stays.
  QHash<QUuid, RecognizedVoiceProfile> result;
  for (const RecognizedVoiceProfile& voice : voices) {
    if (!result.contains(voice.id)) result.insert(voice.id, voice);
  }
  return result;
}

void TranscriptionLabController::setSearchText(const QString& value) {
  searchTextValue = value;
  emit searchTextChanged();
}

// Stores and announces the id, nothing more: clearing the old experiment or loading the new
// entry's profiles is up to the caller, as at the end of `reload`.
void TranscriptionLabController::setSelectedEntryID(const std::optional<QUuid>& value) {
  selectedEntryIDValue = value;
  emit selectedEntryIDChanged();
}

// The field is set before the signal and the closure, so both see the new value. There is no check
// for an unchanged value: setting the same model again emits and synchronizes again, and a sync
// closure that called this setter in turn would recurse. `applySelections` is the way in for
// values that must not be sent back.
void TranscriptionLabController::setSelectedSpeechModelID(const QString& value) {
  selectedSpeechModelIDValue = value;
  emit selectedSpeechModelIDChanged();
  if (!suppressSelectionSynchronization && closures.syncSelectedSpeechModelID) {
    closures.syncSelectedSpeechModelID(value);
  }
}

void TranscriptionLabController::setUsesSpeakerTagging(bool value) {
  usesSpeakerTaggingValue = value;
  emit usesSpeakerTaggingChanged();
  if (!suppressSelectionSynchronization && closures.syncSpeakerTaggingEnabled) {
    closures.syncSpeakerTaggingEnabled(value);
  }
}

void TranscriptionLabController::setSelectedCleanupModelKind(LocalCleanupModelKind value) {
  selectedCleanupModelKindValue = value;
  emit selectedCleanupModelKindChanged();
  if (!suppressSelectionSynchronization && closures.syncSelectedCleanupModelKind) {
    closures.syncSelectedCleanupModelKind(value);
  }
}

// Has no sync closure, unlike the three selections above; the choice stays within the lab and is
// read when a cleanup starts.
void TranscriptionLabController::setUsesCapturedOCR(bool value) {
  usesCapturedOCRValue = value;
  emit usesCapturedOCRChanged();
}

void TranscriptionLabController::setExperimentRawTranscription(const QString& value) {
  experimentRawTranscriptionValue = value;
  emit experimentRawTranscriptionChanged();
}

void TranscriptionLabController::setExperimentCorrectedTranscription(const QString& value) {
  experimentCorrectedTranscriptionValue = value;
  emit experimentCorrectedTranscriptionChanged();
}

void TranscriptionLabController::setExperimentTranscriptionDuration(std::optional<double> value) {
  experimentTranscriptionDurationValue = value;
  emit experimentTranscriptionDurationChanged();
}

void TranscriptionLabController::setExperimentCleanupDuration(std::optional<double> value) {
  experimentCleanupDurationValue = value;
  emit experimentCleanupDurationChanged();
}

void TranscriptionLabController::setExperimentDiarizationSummary(const std::optional<DiarizationSummary>& value) {
  experimentDiarizationSummaryValue = value;
  emit experimentDiarizationSummaryChanged();
}

void TranscriptionLabController::setExperimentSpeakerTaggedTranscript(
    const std::optional<SpeakerTaggedTranscript>& value) {
  experimentSpeakerTaggedTranscriptValue = value;
  emit experimentSpeakerTaggedTranscriptChanged();
}

void TranscriptionLabController::setSpeakerProfiles(const QList<TranscriptionLabSpeakerProfile>& value) {
  speakerProfilesValue = value;
  emit speakerProfilesChanged();
}

void TranscriptionLabController::setLatestCleanupTranscript(
    const std::optional<TranscriptionLabCleanupTranscript>& value) {
  latestCleanupTranscriptValue = value;
  emit latestCleanupTranscriptChanged();
}

// No value means idle, which is the condition both experiments test before they start.
void TranscriptionLabController::setRunningStage(const std::optional<RunningStage>& value) {
  runningStageValue = value;
  emit runningStageChanged();
}

void TranscriptionLabController::setErrorMessage(const std::optional<QString>& value) {
  errorMessageValue = value;
  emit errorMessageChanged();
}

}  // namespace wendril
