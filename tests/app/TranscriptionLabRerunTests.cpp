// Reruns of archived dictations through the coordinator: the pipeline guard, the model that is
// loaded again afterwards, and a whole dictation archived and rerun with another model.

#include <gtest/gtest.h>

#include "CoordinatorRig.h"
#include "app/PermissionChecker.h"
#include "app/ShellWindows.h"
#include "app/TranscriptionLabArchiving.h"
#include "app/WendrilApp.h"
#include "capture/AudioRecorder.h"
#include "core/FileIO.h"
#include "lab/TranscriptionLabController.h"
#include "lab/TranscriptionLabStore.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::awaitTask;
using test::awaitTaskResult;
using test::CoordinatorRig;
using test::spinUntil;

const QString tinyEn = QStringLiteral("openai_whisper-tiny.en");
const QString smallEn = QStringLiteral("openai_whisper-small.en");
const QString small = QStringLiteral("openai_whisper-small");

// Gives nullopt for an error that is not one of the Lab runner's own, which the table of
// unreadable audio below relies on.
std::optional<TranscriptionLabRunnerError> runnerError(const DomainError& error) {
  return transcriptionLabRunnerError(error);
}

// Starts each test with tinyEn loaded, the status ready and one archived entry of 1600 samples.
// The tests then start reruns on the coordinator and read the rig's list of loaded model names to
// see which loads a rerun caused and in what order.
class TranscriptionLabRerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = &rig.make();
    store = std::make_unique<TranscriptionLabStore>();
    state->transcriptionLabStore = store.get();
    state->setSpeechModel(tinyEn);
    awaitTask(state->loadSpeechModel(tinyEn));
    ASSERT_EQ(state->modelManager->state(), ModelManagerState::ready);
    state->setStatus(AppStatus::ready);
    // Forgets the load made by this setup, so that the tests can compare the whole list with the
    // loads of their own reruns.
    rig.loadedModelNames.clear();
    entry = archive(std::vector<float>(1600, 0.25f));
  }
  // The coordinator holds a plain pointer to the store, and members are destroyed in reverse
  // order, the store before the rig. Resetting the state here makes it go while the store still
  // exists.
  void TearDown() override { rig.state.reset(); }

  // Saves an entry with its WAV and returns it for use in a rerun. The audio file is named after
  // the entry's id, in upper case and without braces.
  TranscriptionLabEntry archive(const std::vector<float>& samples) {
    TranscriptionLabEntry e;
    e.id = QUuid::createUuid();
    e.createdAt = QDateTime::currentDateTimeUtc();
    e.audioFileName = e.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
    // Samples are counted at 16 kHz, so the 1600 samples from the setup give 0.1 s.
    e.audioDuration = samples.size() / 16000.0;
    e.speechModelID = tinyEn;
    e.cleanupModelName = "Cleanup disabled";
    EXPECT_EQ(store->save(e, AudioRecorder::encodeWAV(samples), std::nullopt, std::nullopt), std::nullopt);
    // Reruns read the audio from disk.
    store->flush();
    return e;
  }

  CoordinatorRig rig;
  // Owned by the rig; dangling once TearDown has reset it.
  AppState* state = nullptr;
  std::unique_ptr<TranscriptionLabStore> store;
  TranscriptionLabEntry entry;
};

TEST_F(TranscriptionLabRerunTest, ARerunWhileThePipelineIsHeldIsRefusedAndChangesNothing) {
  // Takes the pipeline by hand, as a live recording would. A refused rerun must leave this owner
  // in place, since clearing it would free a pipeline that somebody else holds.
  state->pipelineOwner = AppState::PipelineOwner::liveRecording;
  const auto transcription = awaitTaskResult(state->rerunLabTranscription(entry, smallEn, false));
  ASSERT_FALSE(transcription.ok());
  EXPECT_EQ(runnerError(transcription.error()), TranscriptionLabRunnerError::pipelineBusy);
  const auto cleanup =
      awaitTaskResult(state->rerunLabCleanup(entry, "text", LocalCleanupModelKind::custom, "p", false));
  ASSERT_FALSE(cleanup.ok());
  EXPECT_EQ(runnerError(cleanup.error()), TranscriptionLabRunnerError::pipelineBusy);
  EXPECT_EQ(state->pipelineOwner, AppState::PipelineOwner::liveRecording);
  EXPECT_TRUE(rig.loadedModelNames.isEmpty());
  EXPECT_EQ(state->modelManager->modelName(), tinyEn);
}

TEST_F(TranscriptionLabRerunTest, ASecondRerunOrADictationIsRefusedWhileARerunRuns) {
  // Keeps the first rerun waiting inside its model load, so the pipeline stays taken while the
  // other requests arrive.
  rig.holdSpeechLoad = true;
  auto running = state->rerunLabTranscription(entry, smallEn, false);
  ASSERT_TRUE(spinUntil([&] { return rig.loadedModelNames == QStringList{smallEn}; }));
  EXPECT_EQ(state->pipelineOwner, AppState::PipelineOwner::transcriptionLab);

  const auto second = awaitTaskResult(state->rerunLabTranscription(entry, small, false));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(runnerError(second.error()), TranscriptionLabRunnerError::pipelineBusy);
  const auto cleanup =
      awaitTaskResult(state->rerunLabCleanup(entry, "text", LocalCleanupModelKind::custom, "p", false));
  EXPECT_FALSE(cleanup.ok());

  // The hold is lifted before the waiting load is finished, because the rerun loads tinyEn again
  // afterwards and that second load would otherwise be held too.
  rig.holdSpeechLoad = false;
  rig.finishSpeechLoad();
  // The result is dropped: what counts here is that the pipeline is free once the rerun has ended.
  awaitTaskResult(std::move(running));
  EXPECT_FALSE(state->pipelineOwner.has_value());
}

TEST_F(TranscriptionLabRerunTest, TheLiveModelIsLoadedAgainOnlyWhenTheRerunLeftAnotherOrNone) {
  const struct {
    const char* name;
    QString rerunModel;
    std::optional<DomainError> rerunLoadError;
    // Names in load order. A rerun with tinyEn finds it loaded and loads nothing; one with smallEn
    // loads that and then tinyEn again; a failed load of small leaves no usable model, so tinyEn
    // is loaded again as well.
    QStringList expectedLoads;
  } cases[] = {
      {"the live model", tinyEn, std::nullopt, {}},
      {"another model", smallEn, std::nullopt, {smallEn, tinyEn}},
      {"another model that fails to load", small, DomainError{"Wendril.Test", 5, "broken model"}, {small, tinyEn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.loadedModelNames.clear();
    rig.speechLoadError = c.rerunLoadError;
    // Only the rerun's own load fails.
    QObject guard;
    // The first load is the rerun's and the second brings tinyEn back. The error is cleared at a
    // state change seen while one name is listed, so the second load succeeds. The guard object
    // ends the connection with each pass of the loop; without it the handlers would pile up.
    QObject::connect(state->modelManager.get(), &ModelManager::stateChanged, &guard, [&] {
      if (rig.loadedModelNames.size() == 1) rig.speechLoadError.reset();
    });
    const auto result = awaitTaskResult(state->rerunLabTranscription(entry, c.rerunModel, false));
    // The rig's models have no engine, so nothing is recognised; the error still reaches the caller.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(runnerError(result.error()), TranscriptionLabRunnerError::transcriptionFailed);
    EXPECT_EQ(rig.loadedModelNames, c.expectedLoads);
    // Holds for every case, the failed load included: the rerun ends with the live model ready and
    // the pipeline free, even though its own result is an error.
    EXPECT_EQ(state->modelManager->modelName(), tinyEn);
    EXPECT_EQ(state->modelManager->state(), ModelManagerState::ready);
    EXPECT_EQ(state->status(), AppStatus::ready);
    EXPECT_FALSE(state->pipelineOwner.has_value());
  }
}

TEST_F(TranscriptionLabRerunTest, TheModelNamedWhenTheRerunStartedIsTheOneLoadedAgain) {
  rig.holdSpeechLoad = true;
  auto running = state->rerunLabTranscription(entry, smallEn, false);
  ASSERT_TRUE(spinUntil([&] { return rig.loadedModelNames.size() == 1; }));
  // Changes the setting while the rerun is still loading smallEn. The rerun must have noted tinyEn
  // at its start, since reading the setting at the end would load small instead.
  state->setSpeechModel(small);
  rig.holdSpeechLoad = false;
  rig.finishSpeechLoad();
  awaitTaskResult(std::move(running));
  EXPECT_EQ(rig.loadedModelNames, (QStringList{smallEn, tinyEn}));
  EXPECT_EQ(state->modelManager->modelName(), tinyEn);
}

TEST_F(TranscriptionLabRerunTest, AudioThatCannotBeReadFailsWithoutTouchingTheModel) {
  // Entries whose audio file the test writes itself.
  const auto withAudio = [&](const std::optional<QByteArray>& bytes) {
    TranscriptionLabEntry e = entry;
    e.id = QUuid::createUuid();
    e.audioFileName = e.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
    // Without bytes no file is written, which makes the entry look as if its recording had been
    // deleted.
    if (bytes) {
      EXPECT_TRUE(writeFileAtomically(*store->audioFilePath(e), *bytes));
    }
    return e;
  };
  const TranscriptionLabEntry missing = withAudio(std::nullopt);
  TranscriptionLabEntry unsafe = entry;
  // This name leads out of the audio folder to a file beside it, so the rerun has to fail instead
  // of reading it.
  unsafe.audioFileName = "../transcription-lab-index.json";
  const TranscriptionLabEntry raw = withAudio(QByteArray(6, 'x'));  // not whole floats
  // 30 bytes end inside the 44-byte header of a plain PCM WAV, so not even the header is whole.
  const TranscriptionLabEntry truncatedWav = withAudio(AudioRecorder::encodeWAV({0.5f}).left(30));
  // A complete WAV that holds no samples can be read, so it gets the runner's own missingAudio
  // error and not a read error.
  const TranscriptionLabEntry empty = withAudio(AudioRecorder::encodeWAV({}));

  const struct {
    const char* name;
    TranscriptionLabEntry entry;
    // nullopt means that the failure is reported as some other error, not as one of the runner's.
    // It does not mean success: the loop requires a failed result with a message for every row.
    std::optional<TranscriptionLabRunnerError> expected;
  } cases[] = {
      {"deleted file", missing, std::nullopt},
      {"name that is not a recording's", unsafe, std::nullopt},
      {"raw floats cut short", raw, std::nullopt},
      {"truncated WAV", truncatedWav, std::nullopt},
      {"no samples", empty, TranscriptionLabRunnerError::missingAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = awaitTaskResult(state->rerunLabTranscription(c.entry, smallEn, false));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(runnerError(result.error()), c.expected);
    EXPECT_FALSE(result.error().message.isEmpty());
    // The audio is read before a model is chosen for loading; in the other order a bad file would
    // cost a load of smallEn and another of tinyEn.
    EXPECT_TRUE(rig.loadedModelNames.isEmpty());
    EXPECT_FALSE(state->pipelineOwner.has_value());
  }

  // The legacy raw float form is read too.
  const std::vector<float> floats{0.5f, -0.25f};
  // Writes two floats of four bytes each over the six bad bytes of the same entry, so this has to
  // come after the loop that expects those to fail. Both values are exact in binary, which allows
  // the comparison for equality below.
  ASSERT_TRUE(
      writeFileAtomically(*store->audioFilePath(raw), QByteArray(reinterpret_cast<const char*>(floats.data()), 8)));
  const Result<std::vector<float>> loaded = state->loadTranscriptionLabAudio(raw);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), floats);
}

TEST_F(TranscriptionLabRerunTest, SpeakerIdentityInputsCountEachSpeakersSpeechOnceAndPrintOnlyASecondOrMore) {
  // Each sample holds its own index, so the cut-out audio shows where it came from.
  std::vector<float> samples(3 * 16000);
  // Indexes up to 47999 are exact as floats, so a sample's value can be compared directly with its
  // position.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  DiarizationSummary summary;
  // Speaker 1 has 0.4 to 0.9 and 0.0 to 0.5, which overlap: together 0.9 s, where adding the
  // lengths would give 1.0 s and wrongly earn a print. The span with a NaN start must add nothing.
  // Speaker 2's halves are listed back to front and must still be joined in time order.
  summary.spans = {
      {"Speaker 1", 0.4, 0.9, false},         {"Speaker 2", 1.5, 2.0, true},  {"Speaker 2", 1.0, 1.5, true},
      {"Speaker 1", 0.0, 0.5, true},          {"Speaker 3", 2.5, 2.5, false}, {"Speaker 4", 2.9, 9.0, false},
      {"Speaker 1", std::nan(""), 1.0, true},
  };
  std::vector<std::vector<float>> printed;
  bool printFails = false;
  // Stands in for the speaker print: it records the audio it gets and answers with one number, the
  // sample count. The locals it captures by reference outlive both awaited calls, and the closure
  // itself stays stored in the coordinator while the coroutine runs.
  state->labSpeakerEmbedding = [&](std::vector<float> audio) -> QCoro::Task<std::optional<std::vector<float>>> {
    printed.push_back(audio);
    if (printFails) co_return std::nullopt;
    co_return std::vector<float>{static_cast<float>(audio.size())};
  };
  // A speaker's segments are joined with a space and trimmed at the ends, so "hello" and "again "
  // become "hello again" although another speaker's segment lies between them.
  const SpeakerTaggedTranscript transcript{
      {{"Speaker 1", 0, 0.5, "hello"}, {"Speaker 2", 1, 2, " there "}, {"Speaker 1", 0.4, 0.9, "again "}}};

  QList<SpeakerIdentityInput> inputs = awaitTaskResult(state->buildSpeakerIdentityInputs(samples, summary, transcript));
  ASSERT_EQ(inputs.size(), 4);
  // Overlapping spans count once; 0.9 s is too little for a print.
  EXPECT_EQ(inputs[0].speakerID, "Speaker 1");
  EXPECT_DOUBLE_EQ(inputs[0].audioDuration, 0.9);
  EXPECT_EQ(inputs[0].evidenceTranscript, "hello again");
  EXPECT_EQ(inputs[0].embedding, std::nullopt);
  // Touching spans make one second: printed from exactly that audio.
  EXPECT_EQ(inputs[1].speakerID, "Speaker 2");
  EXPECT_DOUBLE_EQ(inputs[1].audioDuration, 1.0);
  EXPECT_EQ(inputs[1].evidenceTranscript, "there");
  EXPECT_EQ(inputs[1].embedding, std::vector<float>{16000.f});
  // Speakers 2 and 4 are printed. Speaker 1 is too short and Speaker 3 has no audio.
  ASSERT_EQ(printed.size(), 2u);
  // Second 1.0 starts at sample 16000, and second 2.0 is an exclusive end, so the last sample is
  // 31999.
  EXPECT_EQ(printed[0].front(), 16000.f);
  EXPECT_EQ(printed[0].back(), 31999.f);
  // An empty span gives nothing; no transcript segment gives empty words.
  EXPECT_EQ(inputs[2], (SpeakerIdentityInput{"Speaker 3", 0, "", std::nullopt}));
  // A span past the end of the recording is cut at the end.
  EXPECT_DOUBLE_EQ(inputs[3].audioDuration, 6.1);
  // The duration above is that of the span as given, 9.0 - 2.9 = 6.1 s, while the audio stops at
  // the recording's 48000 samples: 48000 - 46400 = 1600. It is the uncut duration that lets this
  // speaker be printed, as 0.1 s of audio would be too little.
  EXPECT_EQ(printed[1].size(), 1600u);

  // A print that yields nothing leaves the speaker in the list without an embedding, and a missing
  // transcript gives empty words rather than an error.
  printFails = true;
  inputs = awaitTaskResult(state->buildSpeakerIdentityInputs(samples, summary, std::nullopt));
  EXPECT_EQ(inputs[1].embedding, std::nullopt);
  EXPECT_EQ(inputs[0].evidenceTranscript, "");
}

// A real dictation through the road, archived with the Lab on, then rerun with another
// whisper-family model through the model manager's own loaders and the transcriber.
class TranscriptionLabRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.quietInstantRecorder();
    // The files have to be in place before the coordinator loads tinyEn below, since here the real
    // loaders look for them.
    for (const QString& name : {tinyEn, smallEn}) placeModelFiles(name);
    // Each recogniser answers with the name of the model it was made from.
    rig.whisperEngine.createReplies.setAutomatic([this]() -> Result<std::shared_ptr<WhisperRecognizer>> {
      // The last files seen belong to the recogniser being made now. The name is copied into the
      // reply, because a later load changes which files are last and would change the words of an
      // older recogniser.
      const QString model = rig.whisperEngine.filesSeen().constLast().model;
      auto recognizer = std::make_shared<test::FakeWhisperRecognizer>(rig.whisperEngine.log);
      recognizer->replies.setAutomatic([model] { return Result<QStringList>(QStringList{"words from " + model}); });
      return std::shared_ptr<WhisperRecognizer>(recognizer);
    });
    AppServices services = rig.services();
    // Removes the rig's replacement for model loading, so loads go through the model manager's own
    // path down to the fake whisper engine.
    services.modelLoadOverride = {};
    rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, services);
    state = rig.state.get();
    state->dictationClock = &clock;
    // Drops delayed work without running it, so nothing scheduled fires in the middle of a test.
    state->scheduleOnMainQueue = [](double, std::function<void()>) {};
    state->transcriptionLabStore = &store;
    state->setSpeechModel(tinyEn);
    state->setCleanupEnabled(false);
    state->setTranscriptionLabEnabled(true);
    awaitTask(state->loadSpeechModel(tinyEn));
    ASSERT_EQ(state->modelManager->state(), ModelManagerState::ready);
    state->setStatus(AppStatus::ready);
  }
  void TearDown() override { rig.state.reset(); }

  // Writes a placeholder for each file the model's source lists. The content does not matter, as
  // the fake engine answers in place of a real model.
  static void placeModelFiles(const QString& name) {
    const SpeechModelDescriptor row = *SpeechModelDescriptor::descriptor(name);
    const SpeechModelSource source = *SpeechModelStore::source(row);
    for (const QString& file : source.files) {
      ASSERT_TRUE(writeFileAtomically(SpeechModelStore::filesFolder(row) + "/" + file, "data"));
    }
  }

  // Plays one push-to-talk dictation from key press to the finished text, with count frames of
  // constant sound delivered as a single buffer. Returns once the coordinator is idle again, so a
  // rerun or another dictation can follow at once.
  void dictate(std::size_t count) {
    state->handleDictationChordStart(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }));
    // The recording status alone is not enough: the buffer is delivered after the microphone is
    // marked live.
    ASSERT_TRUE(spinUntil([&] { return state->activePerformanceTrace && state->activePerformanceTrace->micLiveAt; }));
    AudioPCMBuffer buffer;
    buffer.format = rig.engines.inputFormat;
    buffer.frameLength = static_cast<uint32_t>(count);
    buffer.floatData.assign(count, 0.25f);
    ASSERT_TRUE(rig.engines.current()->deliver(buffer));
    // Moves the dictation clock by half a second whatever the count. The archive of 16000 frames
    // still says 1.0 s, so that duration comes from the samples and not from this clock.
    clock.advance(0.5);
    state->handleDictationChordStop(ChordAction::pushToTalk);
    // Both conditions are needed, or the wait could end while transcription is still going on.
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
  }

  test::GrantedPermissions permissions;
  CoordinatorRig rig;
  AppState* state = nullptr;
  test::ManualClock clock;
  // Declared after the rig because its path is taken from the rig's data folder, and members are
  // initialised in order of declaration.
  TranscriptionLabStore store{rig.dataDir.filePath("transcription-lab")};
};

TEST_F(TranscriptionLabRoadTest, ADictationIsArchivedAndRerunWithAnotherModel) {
  dictate(16000);
  // Reruns read the audio from disk.
  store.flush();
  const QList<TranscriptionLabEntry> archived = store.loadIndex();
  ASSERT_EQ(archived.size(), 1);
  EXPECT_EQ(archived[0].rawTranscription, "words from " + tinyEn);
  EXPECT_EQ(archived[0].speechModelID, tinyEn);
  EXPECT_EQ(archived[0].audioDuration, 1.0);
  ASSERT_TRUE(store.loadTimings().contains(archived[0].id));

  // Connects the Lab controller to the real store and coordinator, so an experiment started in the
  // controller takes the same rerun path as the tests above call directly.
  TranscriptionLabController::Closures closures;
  closures.loadEntries = [this]() -> Result<QList<TranscriptionLabEntry>> { return store.loadIndex(); };
  closures.loadStageTimings = [this]() -> Result<QHash<QUuid, TranscriptionLabStageTimings>> {
    return store.loadTimings();
  };
  closures.runTranscription = [this](TranscriptionLabEntry e, QString model, bool tagging) {
    return state->rerunLabTranscription(std::move(e), std::move(model), tagging);
  };
  closures.runCleanup = [this](TranscriptionLabEntry e, QString text, LocalCleanupModelKind kind, QString prompt,
                               bool ocr) {
    return state->rerunLabCleanup(std::move(e), std::move(text), kind, std::move(prompt), ocr);
  };
  TranscriptionLabController lab(state->speechModel(), false, LocalCleanupModelKind::qwen35_0_8b_q4_k_m, closures);
  test::ManualClock labClock;
  lab.clock = &labClock;
  lab.reload();
  ASSERT_EQ(lab.entries(), archived);
  EXPECT_EQ(lab.originalStageTimingsByEntryID, store.loadTimings());
  lab.setSelectedEntryID(archived[0].id);
  // Picks smallEn for the experiment alone; the coordinator's own setting stays at tinyEn, which
  // is checked after the run.
  lab.applySelections(smallEn, false, LocalCleanupModelKind::qwen35_0_8b_q4_k_m);

  awaitTask(lab.runTranscriptionExperiment());
  EXPECT_EQ(lab.errorMessage(), std::nullopt);
  EXPECT_EQ(lab.experimentRawTranscription(), "words from " + smallEn);
  EXPECT_TRUE(lab.experimentTranscriptionDuration().has_value());
  EXPECT_EQ(lab.runningStage(), std::nullopt);
  // The dictation model is back, and the setting never changed.
  EXPECT_EQ(state->speechModel(), tinyEn);
  EXPECT_EQ(state->modelManager->modelName(), tinyEn);
  EXPECT_EQ(state->modelManager->state(), ModelManagerState::ready);
  EXPECT_FALSE(state->pipelineOwner.has_value());
  QStringList created;
  for (const WhisperModelFiles& files : rig.whisperEngine.filesSeen()) created.append(files.model);
  // One recogniser for the setup's load, one for the rerun and one for bringing the live model
  // back. The dictation itself made none, as it used the one already loaded.
  EXPECT_EQ(created, (QStringList{tinyEn, smallEn, tinyEn}));

  // Cleanup has no model ready here: the text comes back as it was, with the prompt used.
  awaitTask(lab.runCleanupExperiment("Base prompt."));
  EXPECT_EQ(lab.experimentCorrectedTranscription(), "words from " + smallEn);
  ASSERT_TRUE(lab.latestCleanupTranscript().has_value());
  EXPECT_EQ(lab.latestCleanupTranscript()->prompt, "Base prompt.");
  EXPECT_TRUE(lab.experimentCleanupDuration().has_value());
  EXPECT_FALSE(state->pipelineOwner.has_value());

  // A dictation after the rerun still archives, with the live model.
  dictate(1600);
  EXPECT_EQ(store.loadIndex().first().rawTranscription, "words from " + tinyEn);
}

// Ignores every request for a window, so the whole app can be built in a test without showing any.
struct NoWindows final : ShellWindows {
  void showOnboarding(AppState&, std::function<void()>) override {}
  void raiseOnboarding() override {}
  void showSettings(AppState&) override {}
  void showCopyHistory(AppState&, bool) override {}
};

// Builds the app with its own store instead of one set by the test, then asks that store where an
// entry's audio belongs. Nothing is saved: the path alone shows which folder the app chose.
TEST(TranscriptionLabAppTest, TheAppArchivesIntoTheLabFolderOfItsDataFolder) {
  CoordinatorRig rig;
  NoWindows windows;
  WendrilApp app(rig.settings, rig.secrets, rig.debugLog, windows, rig.services());
  TranscriptionLabArchiving* archive = app.appState().transcriptionLabStore;
  ASSERT_NE(archive, nullptr);
  TranscriptionLabEntry entry;
  entry.id = QUuid::createUuid();
  entry.audioFileName = entry.id.toString(QUuid::WithoutBraces).toUpper() + ".wav";
  EXPECT_EQ(archive->audioFilePath(entry), rig.dataDir.filePath("transcription-lab/audio/" + entry.audioFileName));
}

}  // namespace
}  // namespace wendril
