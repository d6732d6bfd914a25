/*
 * Drives the lab controller through loaders and run closures that the fixture fakes, so each test
 * decides what is stored and what fails. A test fills the fixture's lists, calls make, then
 * reload, and only then selects an entry, since reload is what brings the entries in. Experiments
 * run as coroutines that the tests wait for; the fake runs move a manual clock, which gives exact
 * durations. The last test swaps the entry and timing loaders for a real store in a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "lab/TranscriptionLabController.h"
#include "lab/TranscriptionLabStore.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

// Every entry gets a fresh random id, so two calls with the same offset still give different
// entries. The fixed UTC base keeps the sort order independent of the machine's time zone.
TranscriptionLabEntry entryAt(int secondsSinceStart) {
  TranscriptionLabEntry entry;
  entry.id = QUuid::createUuid();
  entry.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC).addSecs(secondsSinceStart);
  entry.audioFileName = entry.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
  entry.audioDuration = 1.0;
  return entry;
}

// The message matters: a failed transcription run shows it to the user unchanged, while the
// loaders' failures are replaced by the controller's own wording.
DomainError failure() { return {QStringLiteral("Wendril.Test"), 1, QStringLiteral("unreadable")}; }

// A controller over loaders that answer what the test sets, and sync closures that record.
class TranscriptionLabControllerTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture and read its fields when called, so a test can change a list
  // or a fail flag between two reloads of the same controller.
  TranscriptionLabController::Closures closures() {
    TranscriptionLabController::Closures c;
    c.loadEntries = [this]() -> Result<QList<TranscriptionLabEntry>> {
      if (entriesFail) return failure();
      return entries;
    };
    c.loadStageTimings = [this]() -> Result<QHash<QUuid, TranscriptionLabStageTimings>> { return timings; };
    c.loadRecognizedVoices = [this]() -> Result<QList<RecognizedVoiceProfile>> {
      if (voicesFail) return failure();
      return voices;
    };
    c.loadSpeakerProfiles = [this](QUuid id) -> Result<QList<TranscriptionLabSpeakerProfile>> {
      // Recorded before the failure check, so failed loads count as well.
      profileLoads.append(id);
      if (profilesFail) return failure();
      return profiles;
    };
    c.runTranscription = [this](TranscriptionLabEntry e, QString model,
                                bool tagging) -> QCoro::Task<Result<TranscriptionLabTranscriptionResult>> {
      transcriptionRuns.append(model + (tagging ? "+tagging" : ""));
      // Checked from inside the run, as the stage is empty again by the time the awaited task has
      // finished.
      EXPECT_EQ(controller->runningStage(), TranscriptionLabController::RunningStage::transcription);
      // Time moves only here, so the controller must read its clock before and after this call to
      // measure 1.25 seconds.
      clock.advance(1.25);
      if (!transcriptionResult) co_return failure();
      EXPECT_EQ(e.id, controller->selectedEntryID());
      // Builds a copy, so the result set by the test stays in place for a further run.
      co_return TranscriptionLabTranscriptionResult(*transcriptionResult);
    };
    c.runCleanup = [this](TranscriptionLabEntry, QString text, LocalCleanupModelKind, QString prompt,
                          bool ocr) -> QCoro::Task<Result<TranscriptionLabCleanupResult>> {
      // Joins the arguments into one string, with the ocr suffix showing that the captured window
      // text was asked for.
      cleanupRuns.append(text + "|" + prompt + (ocr ? "|ocr" : ""));
      clock.advance(0.5);
      co_return TranscriptionLabCleanupResult{"Cleaned.", false,
                                              TranscriptionLabCleanupTranscript{prompt, text, QStringLiteral("out")}};
    };
    // The sync closures stand for writing to the app's settings; an empty record proves that
    // nothing was written back.
    c.syncSelectedSpeechModelID = [this](QString id) { syncedModels.append(id); };
    c.syncSpeakerTaggingEnabled = [this](bool on) { syncedTagging.push_back(on); };
    c.syncSelectedCleanupModelKind = [this](LocalCleanupModelKind kind) { syncedKinds.push_back(kind); };
    return c;
  }

  // Replaces any earlier controller, which leaves references from a previous call dangling. Call
  // it once per scenario and use the newest reference.
  TranscriptionLabController& make() {
    controller = std::make_unique<TranscriptionLabController>("openai_whisper-tiny.en", false,
                                                              LocalCleanupModelKind::qwen35_0_8b_q4_k_m, closures());
    // Set after construction and before any run, so that durations come from the manual clock.
    controller->clock = &clock;
    return *controller;
  }

  // Selects the first entry and fills the experiment as a run would.
  void selectAndExperiment(TranscriptionLabController& lab) {
    // Takes the first entry of the test's own list, which must not be empty. The controller sorts
    // its copy, so this need not be the first one shown.
    lab.setSelectedEntryID(entries.first().id);
    // Off differs from the starting value, which is on, so a later reset becomes visible.
    lab.setUsesCapturedOCR(false);
    lab.setExperimentRawTranscription("raw");
    lab.setExperimentTranscriptionDuration(1.5);
    lab.setLatestCleanupTranscript(TranscriptionLabCleanupTranscript{"p", "i", std::nullopt});
  }

  QList<TranscriptionLabEntry> entries;
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  QList<RecognizedVoiceProfile> voices;
  QList<TranscriptionLabSpeakerProfile> profiles;
  bool entriesFail = false;
  bool voicesFail = false;
  bool profilesFail = false;
  QList<QUuid> profileLoads;
  QStringList syncedModels;
  std::vector<bool> syncedTagging;
  std::vector<LocalCleanupModelKind> syncedKinds;
  // While this is empty, the transcription closure fails.
  std::optional<TranscriptionLabTranscriptionResult> transcriptionResult;
  QStringList transcriptionRuns;
  QStringList cleanupRuns;
  // Declared before the controller, which keeps a pointer to it, so the clock is destroyed after
  // the controller.
  test::ManualClock clock;
  std::unique_ptr<TranscriptionLabController> controller;
};

TEST_F(TranscriptionLabControllerTest, AFirstReloadOfAnEmptyStoreGivesAnEmptyLab) {
  TranscriptionLabController& lab = make();
  QSignalSpy entriesSignals(&lab, &TranscriptionLabController::entriesChanged);
  lab.reload();
  EXPECT_TRUE(lab.entries().isEmpty());
  EXPECT_EQ(lab.selectedEntryID(), std::nullopt);
  EXPECT_EQ(lab.selectedEntry(), std::nullopt);
  EXPECT_TRUE(lab.usesCapturedOCR());
  EXPECT_EQ(lab.errorMessage(), std::nullopt);
  EXPECT_EQ(lab.runningStage(), std::nullopt);
  // The signal is sent even though the list was empty before and after.
  EXPECT_EQ(entriesSignals.count(), 1);
}

TEST_F(TranscriptionLabControllerTest, ReloadSortsNewestFirstAndKeepsTimingsAndVoices) {
  // Neither sorted nor reversed, so the expected order 20, 10, 0 can't come about by leaving the
  // list alone or turning it round.
  entries = {entryAt(0), entryAt(20), entryAt(10)};
  timings.insert(entries[0].id, TranscriptionLabStageTimings{0.5, 0.25});
  RecognizedVoiceProfile voice;
  voice.id = QUuid::createUuid();
  voice.displayName = "Newer";
  // Two profiles with one id: the first in the loaded list wins, so Newer stays and the map holds
  // a single voice.
  RecognizedVoiceProfile sameID = voice;
  sameID.displayName = "Older";
  voices = {voice, sameID};
  TranscriptionLabController& lab = make();
  lab.reload();
  EXPECT_EQ(lab.entries(), (QList{entries[1], entries[2], entries[0]}));
  EXPECT_EQ(lab.originalStageTimingsByEntryID, timings);
  ASSERT_EQ(lab.recognizedVoicesByID.size(), 1);
  EXPECT_EQ(lab.recognizedVoicesByID.value(voice.id).displayName, "Newer");
}

TEST_F(TranscriptionLabControllerTest, ASelectionSurvivesAReloadOnlyWhileItsEntryIsThere) {
  entries = {entryAt(0), entryAt(10)};
  profiles = {TranscriptionLabSpeakerProfile{entries[0].id, "Speaker 1", "Ann", true, std::nullopt, "hi"}};
  TranscriptionLabController& lab = make();
  lab.reload();
  selectAndExperiment(lab);

  lab.reload();
  EXPECT_EQ(lab.selectedEntryID(), entries[0].id);
  EXPECT_EQ(lab.selectedEntry(), entries[0]);
  // One load in all: the first reload had nothing selected, and choosing the entry and reloading
  // again add up to a single request.
  EXPECT_EQ(profileLoads, QList{entries[0].id});
  EXPECT_EQ(lab.speakerProfiles(), profiles);
  EXPECT_FALSE(lab.usesCapturedOCR());
  EXPECT_EQ(lab.experimentRawTranscription(), "raw");

  // The store dropped it.
  entries.removeFirst();
  lab.reload();
  // Losing the entry clears everything tied to it: profiles, experiment text, duration and cleanup
  // exchange, and the window text switch goes back to on.
  EXPECT_EQ(lab.selectedEntryID(), std::nullopt);
  EXPECT_TRUE(lab.speakerProfiles().isEmpty());
  EXPECT_TRUE(lab.usesCapturedOCR());
  EXPECT_EQ(lab.experimentRawTranscription(), "");
  EXPECT_EQ(lab.experimentTranscriptionDuration(), std::nullopt);
  EXPECT_EQ(lab.latestCleanupTranscript(), std::nullopt);
}

TEST_F(TranscriptionLabControllerTest, ALoaderFailureEmptiesTheLabWithAMessage) {
  // Breaks one loader per pass; both must end in the same empty state with the same message.
  for (const bool entriesBroken : {true, false}) {
    SCOPED_TRACE(entriesBroken ? "entries" : "recognized voices");
    entries = {entryAt(0)};
    // The fixture lives through both passes, so the flags from the first have to be cleared before
    // the good reload.
    entriesFail = false;
    voicesFail = false;
    TranscriptionLabController& lab = make();
    lab.reload();
    selectAndExperiment(lab);
    entriesFail = entriesBroken;
    voicesFail = !entriesBroken;
    lab.reload();
    EXPECT_TRUE(lab.entries().isEmpty());
    EXPECT_EQ(lab.selectedEntryID(), std::nullopt);
    EXPECT_EQ(lab.experimentRawTranscription(), "");
    EXPECT_TRUE(lab.usesCapturedOCR());
    EXPECT_TRUE(lab.originalStageTimingsByEntryID.isEmpty());
    EXPECT_EQ(lab.errorMessage(), "Could not load saved recordings.");
  }
}

TEST_F(TranscriptionLabControllerTest, UnreadableSpeakerIdentitiesKeepTheSelectionWithAMessage) {
  entries = {entryAt(0)};
  TranscriptionLabController& lab = make();
  lab.reload();
  lab.setSelectedEntryID(entries[0].id);
  // Set after a good reload and the selection, so the failure is met by the reload below.
  profilesFail = true;
  // The voices refresh may fail silently on its own.
  voicesFail = false;
  lab.reload();
  // Unlike a failure to load entries or voices, this one costs just the profiles; the recording
  // stays selected.
  EXPECT_EQ(lab.selectedEntryID(), entries[0].id);
  EXPECT_TRUE(lab.speakerProfiles().isEmpty());
  EXPECT_EQ(lab.errorMessage(), "Could not load speaker identities for this recording.");
}

TEST_F(TranscriptionLabControllerTest, AppliedSelectionsStayLocalWhileDirectChangesReachTheSettings) {
  TranscriptionLabController& lab = make();
  EXPECT_EQ(lab.selectedSpeechModelID(), "openai_whisper-tiny.en");
  QSignalSpy modelSignals(&lab, &TranscriptionLabController::selectedSpeechModelIDChanged);

  // Changes all three choices at once and still notifies the view, but calls no sync closure. The
  // setters further down do call them, once per change.
  lab.applySelections("toolkit_parakeet-v3", true, LocalCleanupModelKind::custom);
  EXPECT_EQ(lab.selectedSpeechModelID(), "toolkit_parakeet-v3");
  EXPECT_TRUE(lab.usesSpeakerTagging());
  EXPECT_EQ(lab.selectedCleanupModelKind(), LocalCleanupModelKind::custom);
  EXPECT_EQ(modelSignals.count(), 1);
  EXPECT_TRUE(syncedModels.isEmpty());
  EXPECT_TRUE(syncedTagging.empty());
  EXPECT_TRUE(syncedKinds.empty());

  lab.setSelectedSpeechModelID("openai_whisper-small");
  lab.setUsesSpeakerTagging(false);
  lab.setSelectedCleanupModelKind(LocalCleanupModelKind::qwen35_4b_q4_k_m);
  EXPECT_EQ(syncedModels, QStringList{"openai_whisper-small"});
  EXPECT_EQ(syncedTagging, std::vector<bool>{false});
  EXPECT_EQ(syncedKinds, std::vector{LocalCleanupModelKind::qwen35_4b_q4_k_m});
}

TEST_F(TranscriptionLabControllerTest, AnExperimentFillsTheExperimentFieldsOrShowsItsError) {
  entries = {entryAt(0)};
  // Gives cleanup something to work on before a transcription has been rerun.
  entries[0].rawTranscription = "archived raw";
  TranscriptionLabController& lab = make();
  lab.reload();
  // Nothing selected: nothing runs.
  test::awaitTask(lab.runTranscriptionExperiment());
  test::awaitTask(lab.runCleanupExperiment("base"));
  EXPECT_TRUE(transcriptionRuns.isEmpty());
  EXPECT_TRUE(cleanupRuns.isEmpty());

  lab.setSelectedEntryID(entries[0].id);
  lab.applySelections("toolkit_parakeet-v3", true, LocalCleanupModelKind::custom);
  // Before any rerun, the archived transcript is the one cleaned.
  lab.setUsesCapturedOCR(false);
  test::awaitTask(lab.runCleanupExperiment("base"));
  EXPECT_EQ(cleanupRuns, QStringList{"archived raw|base"});
  EXPECT_EQ(lab.experimentCorrectedTranscription(), "Cleaned.");
  // Exactly the half second by which the cleanup closure advanced the clock.
  EXPECT_EQ(lab.experimentCleanupDuration(), 0.5);

  DiarizationSummary summary;
  summary.targetSpeakerID = "Speaker 1";
  const QList<TranscriptionLabSpeakerProfile> tagged{{entries[0].id, "Speaker 1", "Speaker 1", false, {}, "hi"}};
  // Tagged profiles arrive with the result and become the lab's speaker profiles without a
  // separate load.
  transcriptionResult = TranscriptionLabTranscriptionResult{"rerun text", summary, std::nullopt, tagged};
  test::awaitTask(lab.runTranscriptionExperiment());
  EXPECT_EQ(transcriptionRuns, QStringList{"toolkit_parakeet-v3+tagging"});
  EXPECT_EQ(lab.experimentRawTranscription(), "rerun text");
  EXPECT_EQ(lab.experimentTranscriptionDuration(), 1.25);
  EXPECT_EQ(lab.experimentDiarizationSummary(), summary);
  EXPECT_EQ(lab.speakerProfiles(), tagged);
  // The earlier cleanup was of the old transcript.
  EXPECT_EQ(lab.experimentCorrectedTranscription(), "");
  EXPECT_EQ(lab.latestCleanupTranscript(), std::nullopt);
  EXPECT_EQ(lab.runningStage(), std::nullopt);

  lab.setUsesCapturedOCR(true);
  test::awaitTask(lab.runCleanupExperiment("base"));
  // The rerun text now takes precedence over the archived one, and the suffix shows that the
  // switch reached the closure.
  EXPECT_EQ(cleanupRuns.constLast(), "rerun text|base|ocr");
  EXPECT_EQ(lab.latestCleanupTranscript()->rawModelOutput, "out");

  // From here the closure fails. The controller shows the error's message, keeps the text of the
  // last good run and still clears the running stage.
  transcriptionResult.reset();
  test::awaitTask(lab.runTranscriptionExperiment());
  EXPECT_EQ(lab.errorMessage(), "unreadable");
  EXPECT_EQ(lab.experimentRawTranscription(), "rerun text");
  EXPECT_EQ(lab.runningStage(), std::nullopt);
}

TEST_F(TranscriptionLabControllerTest, CleanupWithoutAnyTranscriptSaysSo) {
  entries = {entryAt(0)};
  TranscriptionLabController& lab = make();
  lab.reload();
  lab.setSelectedEntryID(entries[0].id);
  // The entry has no archived transcript and there was no rerun, so the controller reports this
  // itself and the closure isn't called.
  test::awaitTask(lab.runCleanupExperiment("base"));
  EXPECT_TRUE(cleanupRuns.isEmpty());
  EXPECT_EQ(lab.errorMessage(), TranscriptionLabController::nothingToCleanMessage);
}

TEST_F(TranscriptionLabControllerTest, OverTheStoreAResetStoreClearsTheSelection) {
  QTemporaryDir folder;
  auto store = std::make_unique<TranscriptionLabStore>(folder.path());
  TranscriptionLabController::Closures c = closures();
  // Captures the pointer by reference, so the loaders follow when the store is replaced below. No
  // reload may happen while it is empty.
  c.loadEntries = [&store]() -> Result<QList<TranscriptionLabEntry>> { return store->loadIndex(); };
  c.loadStageTimings = [&store]() -> Result<QHash<QUuid, TranscriptionLabStageTimings>> {
    return store->loadTimings();
  };
  // Built directly instead of through make, because it needs the changed closures. The fixture's
  // controller stays null, which is fine as no experiment runs here.
  TranscriptionLabController lab("openai_whisper-tiny.en", false, LocalCleanupModelKind::custom, c);
  const TranscriptionLabEntry entry = entryAt(0);
  // save returns an optional error, so nullopt means success. The 0.5 is the transcription
  // duration that comes back from the timings after the reload.
  ASSERT_EQ(store->save(entry, "RIFF", 0.5, std::nullopt), std::nullopt);
  lab.reload();
  ASSERT_EQ(lab.entries(), QList{entry});
  EXPECT_EQ(lab.originalStageTimingsByEntryID.value(entry.id).transcriptionDuration, 0.5);
  lab.setSelectedEntryID(entry.id);

  // The store reads its documents once: the damage is met by the store of a later start.
  store.reset();
  QFile index(folder.filePath(TranscriptionLabStore::indexFileName));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
  index.write("not json");
  index.close();
  store = std::make_unique<TranscriptionLabStore>(folder.path());
  lab.reload();
  EXPECT_TRUE(lab.entries().isEmpty());
  EXPECT_EQ(lab.selectedEntryID(), std::nullopt);
  // A damaged index reads as an empty store and not as a failure, so the selection goes but no
  // message appears.
  EXPECT_EQ(lab.errorMessage(), std::nullopt);
}

}  // namespace
}  // namespace wendril
