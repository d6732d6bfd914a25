#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "cleanup/LocalCleanupModelKind.h"
#include "lab/TranscriptionLabEntry.h"
#include "lab/TranscriptionLabRunnerResults.h"
#include "lab/TranscriptionLabStageTimings.h"
#include "platform/Result.h"
#include "speech/DiarizationSummary.h"
#include "speech/RecognizedVoiceProfile.h"
#include "speech/SpeakerTaggedTranscript.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

class Clock;

// The model of the Transcription Lab in the settings: the archived dictations with their
// stage timings, the selected one and its speakers, the experiment choices (which are the
// live settings) and an experiment's results. Reaches stores and the coordinator only through
// the closures it is made with. Main thread; each field's signal fires whenever it is set.
class TranscriptionLabController : public QObject {
  Q_OBJECT

 public:
  enum class RunningStage { transcription, cleanup };

  static inline const QString loadEntriesFailedMessage = QStringLiteral("Could not load saved recordings.");
  static inline const QString loadSpeakerProfilesFailedMessage =
      QStringLiteral("Could not load speaker identities for this recording.");
  static inline const QString nothingToCleanMessage = QStringLiteral("There is no transcript to clean up yet.");

  struct Closures {
    std::function<Result<QHash<QUuid, TranscriptionLabStageTimings>>()> loadStageTimings;
    std::function<Result<QList<TranscriptionLabEntry>>()> loadEntries;
    std::function<std::optional<QString>(const TranscriptionLabEntry&)> audioURLForEntry;
    std::function<QCoro::Task<Result<TranscriptionLabTranscriptionResult>>(TranscriptionLabEntry, QString, bool)>
        runTranscription;
    std::function<QCoro::Task<Result<TranscriptionLabCleanupResult>>(TranscriptionLabEntry, QString,
                                                                     LocalCleanupModelKind, QString, bool)>
        runCleanup;
    std::function<Result<QList<TranscriptionLabSpeakerProfile>>(QUuid)> loadSpeakerProfiles;
    std::function<Result<void>(const TranscriptionLabSpeakerProfile&)> saveSpeakerProfile;
    std::function<Result<QList<RecognizedVoiceProfile>>()> loadRecognizedVoices;
    std::function<Result<std::optional<RecognizedVoiceProfile>>(const TranscriptionLabSpeakerProfile&)>
        updateGlobalVoiceProfile;
    std::function<void()> notifyRecognizedVoicesDidChange;
    // Make the Lab's choices the live settings.
    std::function<void(QString)> syncSelectedSpeechModelID;
    std::function<void(bool)> syncSpeakerTaggingEnabled;
    std::function<void(LocalCleanupModelKind)> syncSelectedCleanupModelKind;
  };

  // The three selections start as the live settings are now.
  TranscriptionLabController(QString speechModelID, bool speakerTagging, LocalCleanupModelKind cleanupModelKind,
                             Closures closures, QObject* parent = nullptr);

  // Reloads entries, timings and voices; keeps the selection while its entry is still there,
  // otherwise clears it and the experiment.
  void reload();
  // Takes the live settings without writing them back.
  void applySelections(const QString& speechModelID, bool speakerTagging, LocalCleanupModelKind cleanupModelKind);
  // Re-transcribes the selected entry with the selected model and tagging; the text, how long
  // it took and the speakers go to the experiment fields, a failure to `errorMessage`. Does
  // nothing while a stage runs or nothing is selected.
  QCoro::Task<> runTranscriptionExperiment();
  // Cleans the experiment's transcript (else the entry's own raw one) with the selected cleanup
  // model under `basePrompt`, with the entry's window text when `usesCapturedOCR`.
  QCoro::Task<> runCleanupExperiment(QString basePrompt);
  // The selected entry, when it is in the list.
  std::optional<TranscriptionLabEntry> selectedEntry() const;

  const QList<TranscriptionLabEntry>& entries() const { return entriesValue; }
  const QString& searchText() const { return searchTextValue; }
  void setSearchText(const QString& value);
  const std::optional<QUuid>& selectedEntryID() const { return selectedEntryIDValue; }
  void setSelectedEntryID(const std::optional<QUuid>& value);

  // Setting one of these passes it on to the live settings.
  const QString& selectedSpeechModelID() const { return selectedSpeechModelIDValue; }
  void setSelectedSpeechModelID(const QString& value);
  bool usesSpeakerTagging() const { return usesSpeakerTaggingValue; }
  void setUsesSpeakerTagging(bool value);
  LocalCleanupModelKind selectedCleanupModelKind() const { return selectedCleanupModelKindValue; }
  void setSelectedCleanupModelKind(LocalCleanupModelKind value);

  bool usesCapturedOCR() const { return usesCapturedOCRValue; }
  void setUsesCapturedOCR(bool value);
  const QString& experimentRawTranscription() const { return experimentRawTranscriptionValue; }
  void setExperimentRawTranscription(const QString& value);
  const QString& experimentCorrectedTranscription() const { return experimentCorrectedTranscriptionValue; }
  void setExperimentCorrectedTranscription(const QString& value);
  std::optional<double> experimentTranscriptionDuration() const { return experimentTranscriptionDurationValue; }
  void setExperimentTranscriptionDuration(std::optional<double> value);
  std::optional<double> experimentCleanupDuration() const { return experimentCleanupDurationValue; }
  void setExperimentCleanupDuration(std::optional<double> value);
  const std::optional<DiarizationSummary>& experimentDiarizationSummary() const {
    return experimentDiarizationSummaryValue;
  }
  void setExperimentDiarizationSummary(const std::optional<DiarizationSummary>& value);
  const std::optional<SpeakerTaggedTranscript>& experimentSpeakerTaggedTranscript() const {
    return experimentSpeakerTaggedTranscriptValue;
  }
  void setExperimentSpeakerTaggedTranscript(const std::optional<SpeakerTaggedTranscript>& value);
  const QList<TranscriptionLabSpeakerProfile>& speakerProfiles() const { return speakerProfilesValue; }
  void setSpeakerProfiles(const QList<TranscriptionLabSpeakerProfile>& value);
  const std::optional<TranscriptionLabCleanupTranscript>& latestCleanupTranscript() const {
    return latestCleanupTranscriptValue;
  }
  void setLatestCleanupTranscript(const std::optional<TranscriptionLabCleanupTranscript>& value);
  const std::optional<RunningStage>& runningStage() const { return runningStageValue; }
  void setRunningStage(const std::optional<RunningStage>& value);
  const std::optional<QString>& errorMessage() const { return errorMessageValue; }
  void setErrorMessage(const std::optional<QString>& value);

  const Closures closures;
  // Times the experiment stages.
  const Clock* clock;

 signals:
  void entriesChanged();
  void searchTextChanged();
  void selectedEntryIDChanged();
  void selectedSpeechModelIDChanged();
  void usesSpeakerTaggingChanged();
  void selectedCleanupModelKindChanged();
  void usesCapturedOCRChanged();
  void experimentRawTranscriptionChanged();
  void experimentCorrectedTranscriptionChanged();
  void experimentTranscriptionDurationChanged();
  void experimentCleanupDurationChanged();
  void experimentDiarizationSummaryChanged();
  void experimentSpeakerTaggedTranscriptChanged();
  void speakerProfilesChanged();
  void latestCleanupTranscriptChanged();
  void runningStageChanged();
  void errorMessageChanged();

 private:
  void reloadSpeakerProfiles();
  void refreshRecognizedVoices();
  // The experiment's fields back to their first values; `clearError` also the message.
  void resetExperiment(bool clearError = true);
  static QHash<QUuid, RecognizedVoiceProfile> byID(const QList<RecognizedVoiceProfile>& voices);

  QList<TranscriptionLabEntry> entriesValue;
  QString searchTextValue;
  std::optional<QUuid> selectedEntryIDValue;
  QString selectedSpeechModelIDValue;
  bool usesSpeakerTaggingValue;
  LocalCleanupModelKind selectedCleanupModelKindValue;
  bool usesCapturedOCRValue = true;
  QString experimentRawTranscriptionValue;
  QString experimentCorrectedTranscriptionValue;
  std::optional<double> experimentTranscriptionDurationValue;
  std::optional<double> experimentCleanupDurationValue;
  std::optional<DiarizationSummary> experimentDiarizationSummaryValue;
  std::optional<SpeakerTaggedTranscript> experimentSpeakerTaggedTranscriptValue;
  QList<TranscriptionLabSpeakerProfile> speakerProfilesValue;
  std::optional<TranscriptionLabCleanupTranscript> latestCleanupTranscriptValue;
  std::optional<RunningStage> runningStageValue;
  std::optional<QString> errorMessageValue;

 public:
  // The timings as `reload` found them, and the voices by id; for the views to come.
  QHash<QUuid, TranscriptionLabStageTimings> originalStageTimingsByEntryID;
  QHash<QUuid, RecognizedVoiceProfile> recognizedVoicesByID;

 private:
  bool suppressSelectionSynchronization = false;
};

}  // namespace wendril
