// Whole dictations through the coordinator with doubles for every service: the recorder runs
// over a fake engine, the transcription, cleanup, copy history and lab are test doubles.

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <future>

#include "CoordinatorRig.h"
#include "Eventually.h"
#include "app/CopyHistoryRecording.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "app/TranscriptionLabArchiving.h"
#include "app/UsageStatsStore.h"
#include "platform/EngineFailure.h"
#include "speech/RecordingTranscriptionSession.h"
#include "support/Await.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::CoordinatorRig;
using test::spinUntil;
using namespace std::chrono_literals;

// The tests press, hold and release a dictation chord on a real coordinator (the AppState built by
// the rig) and then check its status, the overlay pill, the log lines, the clipboard and the two
// stores. The fixture wires the doubles in before the first press. Time moves when a test or a
// double moves it: the manual clock feeds the measured durations, the rig's scheduler runs the
// paster's steps, and the pill's delays wait in a list. A coordinator that is ready again may
// still have a paste under way, so a test runs the rig's scheduler before it reads where the words
// ended up.
const QString whisperModel = QStringLiteral("openai_whisper-tiny.en");
// SetUp selects the whisper model; holdPreparation and the tests that hand out a streaming session
// under this model switch to it first.
const QString toolkitModel = QStringLiteral("toolkit_parakeet-v3");

// Keeps the texts in the order they came, the newest last. The check on the type runs at each
// call, so a dictation filed as anything but voice fails whichever test is running.
struct FakeCopyHistory final : CopyHistoryRecording {
  void addEntry(EntryType type, const QString& text) override {
    EXPECT_EQ(type, EntryType::voice);
    entries.append(text);
  }
  QStringList entries;
};

// Notes what it was handed before it answers, so a save that is told to fail still leaves its
// arguments in saved for the test to look at.
struct FakeLab final : TranscriptionLabArchiving {
  struct Saved {
    TranscriptionLabEntry entry;
    QByteArray wav;
    std::optional<double> transcriptionDuration;
    std::optional<double> cleanupDuration;
  };
  std::optional<QString> save(const TranscriptionLabEntry& entry, const QByteArray& wav,
                              std::optional<double> transcriptionDuration,
                              std::optional<double> cleanupDuration) override {
    saved.push_back({entry, wav, transcriptionDuration, cleanupDuration});
    // An empty optional is success. A text is the reason for a failure: with "disk full" here the
    // coordinator logs "Failed to archive transcription lab recording: disk full".
    return failure;
  }
  std::vector<Saved> saved;
  std::optional<QString> failure;
};

// A streaming session whose finish the test answers.
struct FakeSession final : RecordingTranscriptionSession {
  // Decides whether the whole buffer is tried when the session gives no usable text. A session
  // whose engineFailure is set gets that pass even when this is false.
  bool allowsBatchFallback() const override { return batchFallback; }
  bool supportsConcurrentFinalization() const override { return concurrent; }
  // Counts samples and drops the audio. The counter is atomic, so a chunk appended on another
  // thread is no data race with the test that reads it.
  void appendAudioChunk(const std::vector<float>& samples) override { received += samples.size(); }
  // The future is already finished when it is handed out, so awaiting it does not wait. The answer
  // is what text holds at the moment of the call, so a test sets it before the dictation ends.
  // finish() has to come before the promise leaves scope, because a QPromise destroyed unfinished
  // cancels its future.
  QFuture<std::optional<QString>> finishTranscription() override {
    QPromise<std::optional<QString>> promise;
    promise.start();
    promise.addResult(text);
    promise.finish();
    return promise.future();
  }
  void cancel() override { cancelled = true; }
  std::optional<DomainError> engineFailure() const override { return failure; }

  // Set, it says that the stream broke rather than heard nothing, which changes the log line and
  // lets the whole recording be transcribed instead.
  std::optional<DomainError> failure;
  bool batchFallback = true;
  bool concurrent = false;
  std::optional<QString> text;
  std::atomic<std::size_t> received{0};
  bool cancelled = false;
};

// The fixture owns the doubles and gives the tests the steps of a dictation: pressChord, speak,
// releaseChord, or dictate for all three. The helpers use fatal assertions, and those leave just
// the helper, not the test that called it, so a test that depends on a recording asserts the
// status itself.
class DictationRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.quietInstantRecorder();
    state = &rig.make();
    // The coordinator and the window capture read the same clock, so time spent in one shows up in
    // the trace of the other. A capture that moves it by 0.04 s adds 40 ms to the dictation's
    // total.
    state->dictationClock = &clock;
    state->recordingOCRPrefetch->clock = &clock;
    // Nothing queued here runs by itself. The delay and the work are kept, so a test can check the
    // delay (2.5 s for the clipboard pill) and then call the work to let the pill go. The list is
    // not emptied between dictations.
    state->scheduleOnMainQueue = [this](double seconds, std::function<void()> work) {
      scheduled.push_back({seconds, std::move(work)});
    };
    state->copyHistoryStore = &copyHistory;
    state->transcriptionLabStore = &lab;
    // The pass over the whole recording. It notes how many samples it got and answers what
    // batchText holds at that moment, so a test can change the answer between two dictations of
    // one fixture.
    state->transcribeAudioBufferOverride = [this](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
      batchSampleCounts.push_back(samples.size());
      // A copy: QCoro moves from an lvalue it returns, which would empty the member.
      co_return std::optional<QString>(batchText);
    };
    state->setSpeechModel(whisperModel);
    // Cleanup and the lab start switched off, so a test that needs one turns it on and the others
    // see the raw text with nothing archived.
    state->setCleanupEnabled(false);
    state->setTranscriptionLabEnabled(false);
    // A press starts a recording from the ready status; while loading or transcribing it just
    // shows a pill.
    state->setStatus(AppStatus::ready);
  }
  // The coordinator holds pointers to the clock and both stores, and these are declared after the
  // rig and so destroyed before it. Ending the coordinator here, while they still exist, keeps it
  // from reaching into destroyed members.
  void TearDown() override { rig.state.reset(); }

  // Cleanup on with its model ready; the pass itself answers `cleanedText`.
  void cleanUpWith(QString cleanedText, bool usedFallback = false) {
    // Both are needed for the pass to run: the setting, and a model that reports itself ready.
    state->setCleanupEnabled(true);
    state->cleanupPass->isCleanupModelReady = [] { return true; };
    // The text and the flag are captured by value because the override is called long after this
    // helper has returned.
    state->cleanupPass->cleanedTranscriptionResultOverride =
        [this, cleanedText, usedFallback](QString raw,
                                          std::optional<QString> windowText) -> QCoro::Task<CleanupPassResult> {
      cleanupInputs.push_back({raw, windowText});
      // Makes the pass take measurable time: 0.2 s here reads as cleanup=200ms in the trace and
      // 0.2 as the lab's cleanup duration.
      clock.advance(0.2);
      co_return CleanupPassResult{cleanedText, QStringLiteral("prompt"), true, usedFallback};
    };
  }

  // Returns once the status has left ready or the pipeline has no owner. The second condition ends
  // the wait for a press that came to nothing and stayed ready, so coming back from here does not
  // prove that a recording runs.
  void pressChord(ChordAction action = ChordAction::pushToTalk) {
    state->handleDictationChordStart(action);
    ASSERT_TRUE(spinUntil([&] { return state->status() != AppStatus::ready || !state->pipelineOwner; }));
    // The microphone's own report comes through the event loop.
    if (state->status() == AppStatus::recording) {
      ASSERT_TRUE(
          spinUntil([&] { return !state->activePerformanceTrace || state->activePerformanceTrace->micLiveAt; }));
    }
  }
  // `count` samples at 16 kHz through the fake microphone.
  void speak(std::size_t count, float value = 0.25f) {
    AudioPCMBuffer buffer;
    buffer.format = rig.engines.inputFormat;
    buffer.frameLength = static_cast<uint32_t>(count);
    buffer.floatData.assign(count, value);
    // An engine has to be there and take the buffer, so this comes between a press that led to a
    // recording and its release.
    ASSERT_TRUE(rig.engines.current()->deliver(buffer));
  }
  void releaseChord(ChordAction action = ChordAction::pushToTalk) {
    // Adds half a second to the hold whatever was spoken, so a dictation with no other clock step
    // is a 0.50 s hold. Tests that need another length call handleDictationChordStop themselves.
    clock.advance(0.5);
    state->handleDictationChordStop(action);
    // Waits for the coordinator to be free again, which is earlier than the end of the paste. It
    // would not return while a test still withholds the transcription or the window capture.
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
  }
  // What Copy History holds once the pastes under way know where they go (words for a password
  // field are not kept): the paster's steps run to their end.
  QStringList historyOnceDecided() {
    rig.scheduler.runAll();
    return copyHistory.entries;
  }
  // One push-to-talk dictation held for 0.5 s. On return the text has been handed to the paster,
  // but its keystroke and its entry in Copy History may still be waiting in the rig's scheduler.
  void dictate(std::size_t samples) {
    pressChord();
    ASSERT_EQ(state->status(), AppStatus::recording);
    speak(samples);
    releaseChord();
  }
  // Keeps a speaker-filtered recording in preparation (its diariser loading) until
  // finishPreparation.
  std::shared_ptr<QPromise<std::shared_ptr<RecordingSessionCoordinator>>> holdPreparation() {
    // The model and the speaker filter go together here: with both set, the start asks the factory
    // below for a session coordinator and cannot go on until it has one.
    state->setSpeechModel(toolkitModel);
    state->setIgnoreOtherSpeakers(true);
    auto loaded = std::make_shared<QPromise<std::shared_ptr<RecordingSessionCoordinator>>>();
    loaded->start();
    // The promise is shared between this factory and the caller, so it lives on for whichever of
    // them needs it last.
    state->recordingSessionCoordinatorFactory =
        [loaded]() -> QCoro::Task<std::shared_ptr<RecordingSessionCoordinator>> {
      co_return co_await loaded->future();
    };
    // With no streaming session to offer, the speaker filter is the one thing this preparation
    // waits for.
    state->recordingTranscriptionSessionFactory = [](const SpeechModelDescriptor&) { return nullptr; };
    return loaded;
  }
  // Answers with a null session coordinator, after which the recording starts all the same; the
  // tests need the delay, not a working diariser.
  static void finishPreparation(QPromise<std::shared_ptr<RecordingSessionCoordinator>>& loaded) {
    loaded.addResult(std::shared_ptr<RecordingSessionCoordinator>());
    loaded.finish();
  }
  // Lines of the category since `logMark`.
  QStringList lines(DebugLogCategory category) const {
    QStringList found;
    const QList<DebugLogEntry>& entries = rig.debugLog.entries();
    // Starts at an index into the whole log, so it relies on entries being added at the end. The
    // lines keep their order, which lets tests take the last one as the latest.
    for (qsizetype i = logMark; i < entries.size(); ++i) {
      if (entries[i].category == category) found.append(entries[i].message);
    }
    return found;
  }
  // What the clipboard holds once the paste handed the text has gone as far as it goes at once.
  QString clipboardText() {
    // Runs what is due now and no more. Running the scheduler to its end would also carry out
    // later steps, such as putting the earlier clipboard back.
    rig.scheduler.advance(0);
    if (rig.pasteboard.itemCount() == 0) return QString();
    // An item without plain text reads as an empty string, just as an empty clipboard does.
    return QString::fromUtf8(rig.pasteboard.data(0, QStringLiteral("text/plain")).value_or(QByteArray()));
  }
  // Gives the kind alone, or nothing when no pill is shown. Tests that care about the words
  // compare the whole message instead.
  std::optional<OverlayMessage::Kind> pill() const {
    const auto& message = state->overlay->currentMessage();
    return message ? std::optional(message->kind()) : std::nullopt;
  }

  test::GrantedPermissions permissions;
  CoordinatorRig rig;
  // Borrowed from the rig, which owns the coordinator; it dangles once TearDown has reset
  // rig.state.
  AppState* state = nullptr;
  // One pair for each cleanup pass made through cleanUpWith: the raw text and the window text.
  // Empty after a dictation, it shows that cleanup was never asked.
  std::vector<std::pair<QString, std::optional<QString>>> cleanupInputs;
  test::ManualClock clock;
  std::vector<std::pair<double, std::function<void()>>> scheduled;
  FakeCopyHistory copyHistory;
  FakeLab lab;
  // An empty optional is an engine that heard no words, which is different from one that failed.
  std::optional<QString> batchText = QStringLiteral("hello world");
  std::vector<std::size_t> batchSampleCounts;
  // Where lines() begins. A test moves it to the log's current size so that start-up or an earlier
  // row does not count.
  qsizetype logMark = 0;
};

// The plain road with cleanup, lab and window text off. 6400 samples at 16 kHz are 0.40 s of
// audio, held for the 0.50 s that releaseChord adds, and the log gives both numbers.
TEST_F(DictationRoadTest, WholeDictationFromChordToPasteAndBack) {
  pressChord();
  EXPECT_EQ(state->status(), AppStatus::recording);
  EXPECT_TRUE(state->isRecording());
  EXPECT_EQ(pill(), OverlayMessage::Kind::recording);
  EXPECT_EQ(state->pipelineOwner, AppState::PipelineOwner::liveRecording);
  speak(3200);
  speak(3200);
  releaseChord();

  // Two deliveries of 3200 samples reach the engine as one buffer.
  EXPECT_EQ(batchSampleCounts, std::vector<std::size_t>{6400});
  EXPECT_EQ(historyOnceDecided(), QStringList{"hello world"});
  EXPECT_EQ(state->status(), AppStatus::ready);
  EXPECT_FALSE(state->isRecording());
  EXPECT_FALSE(state->pipelineOwner.has_value());
  // The chunk callback is taken off with the recording, so audio that arrives later is not fed
  // into a finished dictation.
  EXPECT_EQ(rig.audioRecorder.onConvertedAudioChunk, nullptr);
  // Nothing could take the paste in this rig, so the text waits on the clipboard once that is
  // decided.
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(pill() == OverlayMessage::Kind::clipboardFallback);
  EXPECT_EQ(clipboardText(), QStringLiteral("hello world"));
  EXPECT_EQ(state->overlay->currentMessage()->subtitle(), QStringLiteral("Ctrl+V to paste"));
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].first, 2.5);
  // Plays the end of the pill's 2.5 s by hand.
  scheduled[0].second();
  EXPECT_EQ(pill(), std::nullopt);

  // Takes the last three lines, so other hotkey lines logged before them do not matter.
  EXPECT_EQ(lines(DebugLogCategory::hotkey).mid(lines(DebugLogCategory::hotkey).size() - 3),
            (QStringList{"Recording started.", "Recording stopped. Starting transcription.",
                         "The microphone gave 6400 samples (0.40 s of audio) for a 0.50 s hold."}));
  // The summary is written when the paste has ended, which can be after the status is ready again.
  ASSERT_TRUE(spinUntil([&] { return !lines(DebugLogCategory::performance).isEmpty(); }));
  const QString summary = lines(DebugLogCategory::performance).constFirst();
  EXPECT_TRUE(summary.contains("speechModel=openai_whisper-tiny.en cleanupBackend=localModels"))
      << summary.toStdString();
  // The clock moved once, by 0.5 s between press and release, so each stage took 0 ms and the
  // total is 500. Stages that are switched off read "skipped" rather than 0.
  EXPECT_TRUE(
      summary.contains("hotkey_to_mic_live=0ms hotkey_lift_to_mic_cold=0ms transcription=0ms "
                       "cleanup=skipped ocr=skipped prompt_build=skipped model_call=skipped "
                       "post_process=skipped paste=0ms total=500ms"))
      << summary.toStdString();
  EXPECT_FALSE(state->activePerformanceTrace.has_value());
  // Usage is counted for a dictation that gave text; the test of empty results checks that nothing
  // is stored for those.
  ASSERT_TRUE(rig.settings.contains(UsageStatsStore::storageKey));
}

TEST_F(DictationRoadTest, EmptyResultShowsNoSoundOnlyFromHalfASecondAndALongHoldIsNeverATap) {
  const QString noSound = QStringLiteral("No sound detected. Check mic in Settings → Recording.");
  const QString shortOne = QStringLiteral("Empty transcription cancelled after a short recording.");
  // The rows sit on both sides of each border: 8000 samples (0.5 s) divide a quiet cancel from the
  // no-sound pill in short holds, and 16000 divide missed audio from silence in the 2 s hold. They
  // share one fixture and run in order, and the row with 0 samples needs the earlier ones, since
  // its message depends on audio having come before.
  const struct {
    std::size_t samples;
    double held;
    std::optional<OverlayMessage> pill;
    QStringList lines;
  } cases[] = {
      {9600, 0.5, OverlayMessage::noSoundDetected(), {noSound}},
      {8000, 0.5, OverlayMessage::noSoundDetected(), {noSound}},
      {7999, 0.5, std::nullopt, {shortOne}},
      {4800, 0.5, std::nullopt, {shortOne}},
      // A tap is still let go quietly, also one held just under a second.
      {3200, 0.2, std::nullopt, {shortOne}},
      {4800, 0.99, std::nullopt, {shortOne}},
      // A long hold that gave little audio says so, whatever it held, and never blames a late
      // start on a microphone that started at the press.
      {4800,
       2.0,
       OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::between),
       {"The microphone gave 4800 samples (0.30 s of audio) for a 2.00 s hold; it ran from the press to the "
        "release, yet 1.70 s of audio did not come."}},
      // Nothing at all from a microphone that was heard in the rows before: it works.
      {0,
       2.0,
       OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::audioLost),
       {"The microphone gave 0 samples (0.00 s of audio) for a 2.00 s hold; no audio came, though it gave audio "
        "before."}},
      {15999,
       2.0,
       OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::between),
       {"The microphone gave 15999 samples (1.00 s of audio) for a 2.00 s hold; it ran from the press to the "
        "release, yet 1.00 s of audio did not come."}},
      {16000, 2.0, OverlayMessage::noSoundDetected(), {noSound}},
  };
  // The engine answers nothing in each row, so what differs is the audio given and the length of
  // the hold.
  batchText.reset();
  state->setTranscriptionLabEnabled(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples held " << c.held << " s");
    logMark = rig.debugLog.entries().size();
    // Compared by growth because the rows share the lab. A recording is archived from 800 samples
    // on, so the row with 0 samples adds none and the others add one each.
    const std::size_t archived = lab.saved.size();
    pressChord();
    ASSERT_EQ(state->status(), AppStatus::recording);
    if (c.samples > 0) speak(c.samples);
    // The release is written out here because releaseChord would add its own 0.5 s to the hold.
    clock.advance(c.held);
    state->handleDictationChordStop(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
    EXPECT_EQ(state->overlay->currentMessage(), c.pill);
    EXPECT_EQ(lines(DebugLogCategory::model), c.lines);
    // Whichever category has it, each hold says how much was heard once.
    const QList<DebugLogEntry>& entries = rig.debugLog.entries();
    // Counts over the whole log since the mark, as the line can be in the hotkey or the model
    // category depending on the outcome.
    EXPECT_EQ(
        std::count_if(entries.begin() + logMark, entries.end(),
                      [](const DebugLogEntry& entry) { return entry.message.startsWith("The microphone gave "); }),
        1);
    // The recording, whatever came, is kept as the others are.
    EXPECT_EQ(lab.saved.size(), archived + (c.samples >= 800 ? 1 : 0));
    // Written at once, with nothing pasted.
    ASSERT_EQ(lines(DebugLogCategory::performance).size(), 1);
    EXPECT_TRUE(lines(DebugLogCategory::performance)[0].contains("cleanup=skipped"));
    // The total is the hold alone, as the clock does not move afterwards: 0.2 s gives 200ms.
    // Rounding keeps a product that lies a hair under its whole number from losing a millisecond.
    EXPECT_TRUE(lines(DebugLogCategory::performance)[0].contains(
        QStringLiteral("paste=n/a total=%1ms").arg(qRound(c.held * 1000))))
        << lines(DebugLogCategory::performance)[0].toStdString();
    EXPECT_EQ(state->status(), AppStatus::ready);
    EXPECT_FALSE(state->pipelineOwner.has_value());
  }
  EXPECT_TRUE(copyHistory.entries.isEmpty());
  EXPECT_TRUE(clipboardText().isEmpty());
  // An empty result is no dictation for the usage count.
  EXPECT_FALSE(rig.settings.contains(UsageStatsStore::storageKey));
}

TEST_F(DictationRoadTest, AHoldThatGaveNoAudioBlamesTheMicrophoneOnlyWhenItNeverGaveAny) {
  using Why = OverlayMessage::NothingRecorded;
  const QString held = QStringLiteral("The microphone gave 0 samples (0.00 s of audio) for a 2.00 s hold");
  // Each row gives no audio in a 2 s hold. What changes is the evidence about the cause: whether
  // an earlier hold was heard, and the facts the engine reports about its start. The expected line
  // is the shared beginning followed by the row's own reason.
  const struct {
    const char* name;
    bool earlierHoldHeard;
    AudioStartFacts facts;
    OverlayMessage pill;
    const char* said;
  } cases[] = {
      {"a microphone never heard",
       false,
       {},
       OverlayMessage::nothingRecorded(Why::microphoneSilent),
       "; no audio came, and it has given none yet."},
      {"after a hold that was heard",
       true,
       {},
       OverlayMessage::nothingRecorded(Why::audioLost),
       "; no audio came, though it gave audio before."},
      // Audio the engine had while keeping its stream ready counts as well.
      {"a source asleep at the press",
       false,
       {.audioBefore = true, .sourceSuspended = true},
       OverlayMessage::nothingRecorded(Why::audioLost),
       "; no audio came, though it gave audio before; its source was suspended at the press."},
      {"a stream renewed since the hold before",
       false,
       {.audioBefore = true, .streamRenewed = true},
       OverlayMessage::nothingRecorded(Why::audioLost),
       "; no audio came, though it gave audio before; its stream was renewed since the hold before."},
      // A server that had not even taken the start says nothing of the microphone.
      {"a server that never took the start",
       true,
       {.serverAnswered = false},
       OverlayMessage::nothingRecorded(Why::serverSilent),
       "; the sound server had not taken the start at the release."},
      {"a server that never took the start of a microphone never heard",
       false,
       {.serverAnswered = false},
       OverlayMessage::nothingRecorded(Why::serverSilent),
       "; the sound server had not taken the start at the release."},
      // Taken late, the start is what is missing.
      {"a server that took the start late",
       true,
       {.serverAnswered = true, .serverAnswerSeconds = 1.6},
       OverlayMessage::microphoneStartedLate(true),
       "; it started 1.60 s after the press."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine has given nothing yet.
    rig.audioRecorder.resetEngine();
    // The row's start facts are set after the recorder has finished with the reset.
    rig.audioRecorder.waitUntilIdle();
    // Plain facts for the earlier hold, so the row's own apply to the press under test and not to
    // the one before it.
    rig.engines.startFacts = AudioStartFacts{};
    if (c.earlierHoldHeard) {
      batchText = QStringLiteral("hello world");
      dictate(16000);
    }
    // Ends the earlier hold's paste and takes its pill away, so the message read below belongs to
    // the silent hold.
    rig.scheduler.runAll();
    state->overlay->dismiss();
    // Comes after the earlier dictation, which needed a text to be a hold that was heard.
    batchText.reset();
    logMark = rig.debugLog.entries().size();
    rig.engines.startFacts = c.facts;
    pressChord();
    ASSERT_EQ(state->status(), AppStatus::recording);
    // Nothing is spoken in these two seconds, which gives the 0 samples and the 2.00 s of the
    // expected line. The late row's 1.60 s comes from its facts, not from this clock.
    clock.advance(2.0);
    state->handleDictationChordStop(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
    EXPECT_EQ(state->overlay->currentMessage(), std::optional(c.pill));
    EXPECT_EQ(lines(DebugLogCategory::model), QStringList{held + QString::fromUtf8(c.said)});
    // The sentence about the samples is logged once, with the reason, and not again among the
    // hotkey lines.
    EXPECT_TRUE(lines(DebugLogCategory::hotkey).filter(QStringLiteral("The microphone gave")).isEmpty());
    state->overlay->dismiss();
  }
}

// The start is held up inside the recorder while the main thread goes on. Each hold is 2.00 s
// long, 1.5 s of it before the microphone runs, so what the pill may say depends on how much audio
// comes afterwards.
TEST_F(DictationRoadTest, AMicrophoneThatTakesLongToStartLeavesTheAppLiveAndItsHoldIsNeverATap) {
  const struct {
    std::size_t spokenAfterStart;
    std::optional<QString> pasted;
    // Finding the chosen microphone waits on the sound server rather than the start itself.
    bool lookupWaits;
  } cases[] = {
      // Nothing came at all: the pill says the microphone started late.
      {0, std::nullopt, false},
      // The words after the start arrive, and the pill says the ones before were missed.
      {8000, QStringLiteral("hello world"), false},
      {8000, QStringLiteral("hello world"), true},
      // A server that wakes late may still hand over the whole hold from the press: nothing was
      // missed, and nothing says so.
      {32000, QStringLiteral("hello world"), false},
  };
  // Kept so that the row which replaces the provider can still call it and each row can put it
  // back.
  const auto lookup = state->selectedInputDeviceIDProvider;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spokenAfterStart << (c.lookupWaits ? " lookup waits" : ""));
    // The row before's paste ends, with its own pill, before this press.
    rig.scheduler.runAll();
    QCoreApplication::processEvents();
    state->overlay->dismiss();
    logMark = rig.debugLog.entries().size();
    batchText = c.pasted;
    // Two signals in opposite directions: entered tells the test that the start has been reached,
    // and release lets it go on. A promise can be set once, so each row makes its own pair and the
    // hook must run once in a row.
    std::promise<void> entered;
    std::future<void> inStart = entered.get_future();
    // Should an assertion leave the row early, the destruction of this promise makes the shared
    // future ready, so a waiting start is not stuck for good.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto waitHere = [&entered, released] {
      entered.set_value();
      released.wait();
    };
    if (c.lookupWaits) {
      state->selectedInputDeviceIDProvider = [waitHere, lookup] {
        waitHere();
        return lookup();
      };
    } else {
      rig.engines.duringStart = waitHere;
    }

    state->handleDictationChordStart(ChordAction::pushToTalk);
    // Polls with a zero wait instead of blocking, because the event loop has to keep turning for
    // the start to get going.
    ASSERT_TRUE(spinUntil([&] { return inStart.wait_for(0s) == std::future_status::ready; }));
    // The main thread answers while the microphone starts.
    bool answered = false;
    // A timer of zero fires when the main event loop turns. It is set while the start is still
    // blocked, so its firing proves that the start does not hold up the main thread.
    QTimer::singleShot(0, state, [&] { answered = true; });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_TRUE(state->isDictationInProgress());
    EXPECT_FALSE(state->isRecording());
    // The status stays ready until the microphone runs, though the dictation counts as in progress
    // and the pill already shows a recording.
    EXPECT_EQ(state->status(), AppStatus::ready);
    EXPECT_EQ(pill(), OverlayMessage::Kind::recording);

    // Moved while the start is blocked, so the microphone is live 1.50 s after the press. The 0.5
    // s further down completes the 2.00 s hold.
    clock.advance(1.5);
    release.set_value();
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }));
    // The hook refers to this row's promise, so it is removed before the row ends.
    rig.engines.duringStart = nullptr;
    state->selectedInputDeviceIDProvider = lookup;
    if (c.spokenAfterStart > 0) speak(c.spokenAfterStart);
    clock.advance(0.5);
    state->handleDictationChordStop(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));

    EXPECT_EQ(clipboardText(), c.pasted.value_or(QString()));
    // Builds the beginning of the expected line: 8000 samples give "8000 samples (0.50 s of
    // audio)".
    const QString heard = QStringLiteral("The microphone gave %1 samples (%2 s of audio) for a 2.00 s hold")
                              .arg(c.spokenAfterStart)
                              .arg(double(c.spokenAfterStart) / 16000, 0, 'f', 2);
    // 32000 samples are 2.00 s, as long as the hold itself, so nothing was missed even though the
    // start was late.
    if (c.spokenAfterStart >= 32000) {
      EXPECT_FALSE(state->overlay->currentMessage() &&
                   state->overlay->currentMessage()->kind() == OverlayMessage::Kind::microphoneStartedLate);
      const QStringList told = lines(DebugLogCategory::hotkey) + lines(DebugLogCategory::model);
      // A full stop right after the hold means no reason was given; a semicolon would begin one.
      EXPECT_TRUE(told.contains(heard + QLatin1Char('.'))) << told.join('\n').toStdString();
      EXPECT_FALSE(told.join('\n').contains(heard + QLatin1Char(';'))) << told.join('\n').toStdString();
    } else {
      ASSERT_TRUE(state->overlay->currentMessage());
      // The flag is true when no audio came at all and false when just the first part was missed.
      EXPECT_EQ(*state->overlay->currentMessage(), OverlayMessage::microphoneStartedLate(c.spokenAfterStart == 0));
      EXPECT_TRUE(
          lines(DebugLogCategory::model).contains(heard + QStringLiteral("; it started 1.50 s after the press.")))
          << lines(DebugLogCategory::model).join('\n').toStdString();
    }
    EXPECT_FALSE(lines(DebugLogCategory::model)
                     .contains(QStringLiteral("Empty transcription cancelled after a short recording.")));
    state->overlay->dismiss();
  }
}

// The border is one second of audio. With 16000 samples the earlier audio is kept and 800 more
// make 16800; with 15999 it is dropped and the 800 are transcribed alone.
TEST_F(DictationRoadTest, PushToTalkTurnedToggleKeepsAudioFromOneSecond) {
  const struct {
    std::size_t before;
    std::size_t transcribed;
    const char* line;
  } cases[] = {
      {16000, 16000 + 800, "Push-to-talk upgraded to toggle, keeping 16000 samples of existing audio."},
      {15999, 800, "Recording restarted (push-to-talk upgraded to toggle, 15999 samples discarded)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    batchSampleCounts.clear();
    pressChord();
    speak(c.before);
    // Called in the middle of the hold with no release before it. The recording goes on and the
    // status does not change.
    state->handleRecordingRestart();
    EXPECT_EQ(lines(DebugLogCategory::hotkey).constLast(), c.line);
    EXPECT_EQ(state->status(), AppStatus::recording);
    speak(800);
    // The dictation is a toggle by now, so it ends with the toggle action and not with the one
    // that started it.
    releaseChord(ChordAction::toggleToTalk);
    EXPECT_EQ(batchSampleCounts, std::vector<std::size_t>{c.transcribed});
  }
}

TEST_F(DictationRoadTest, StartIsRefusedWhileThePipelineIsBusy) {
  // Set by hand, as though the lab were using the engine. The refused press must not take over or
  // clear this owner.
  state->pipelineOwner = AppState::PipelineOwner::transcriptionLab;
  state->handleDictationChordStart(ChordAction::pushToTalk);
  EXPECT_EQ(lines(DebugLogCategory::hotkey).constLast(),
            "Recording start skipped because the transcription pipeline is busy.");
  EXPECT_FALSE(state->activePerformanceTrace.has_value());
  EXPECT_EQ(state->status(), AppStatus::ready);
  EXPECT_EQ(state->pipelineOwner, AppState::PipelineOwner::transcriptionLab);
  // The release of a refused press still arrives. No engine may be running after it, and there may
  // be no engine at all, hence the null check.
  state->handleDictationChordStop(ChordAction::pushToTalk);
  EXPECT_FALSE(rig.engines.current() && rig.engines.current()->isRunning());
}

// A press while the model loads is answered by a pill for 1.5 s and nothing else: no log line and
// no change of status.
TEST_F(DictationRoadTest, StartWhileLoadingFlashesTheLoadingPill) {
  state->setStatus(AppStatus::loading);
  const int logged = rig.debugLog.entries().size();
  state->handleDictationChordStart(ChordAction::pushToTalk);
  EXPECT_EQ(pill(), OverlayMessage::Kind::modelLoading);
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].first, 1.5);
  scheduled[0].second();
  EXPECT_EQ(pill(), std::nullopt);
  EXPECT_EQ(rig.debugLog.entries().size(), logged);
  EXPECT_EQ(state->status(), AppStatus::loading);
}

// After a failed start the owner and the trace are gone, so a later press is not blocked and no
// summary is left open.
TEST_F(DictationRoadTest, RecorderFailureLeavesAnErrorAndFreesThePipeline) {
  rig.engines.startError = QStringLiteral("device busy");
  state->handleDictationChordStart(ChordAction::pushToTalk);
  ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::error; }));
  EXPECT_TRUE(state->errorMessage()->startsWith("Failed to start recording: "));
  EXPECT_FALSE(state->pipelineOwner.has_value());
  EXPECT_FALSE(state->activePerformanceTrace.has_value());
  EXPECT_EQ(pill(), std::nullopt);
  // The chord is still released after the failure, and that must not wipe the error from the
  // status.
  state->handleDictationChordStop(ChordAction::pushToTalk);
  EXPECT_EQ(state->status(), AppStatus::error);
}

// The border is 800 samples, which at 16 kHz are 0.05 s, the audio duration checked below.
TEST_F(DictationRoadTest, TranscriptionLabKeepsRecordingsFromEightHundredSamples) {
  state->setTranscriptionLabEnabled(true);
  batchText.reset();
  dictate(799);
  EXPECT_TRUE(lab.saved.empty());
  dictate(800);
  ASSERT_EQ(lab.saved.size(), 1u);
  // A reference into the vector. The next save can move the entries, so it is not read after the
  // following dictation.
  const TranscriptionLabEntry& empty = lab.saved[0].entry;
  EXPECT_FALSE(empty.rawTranscription || empty.correctedTranscription || empty.windowContext);
  EXPECT_FALSE(empty.cleanupUsedFallback);
  EXPECT_EQ(empty.cleanupModelName, "Cleanup disabled");
  EXPECT_EQ(empty.audioDuration, 0.05);
  EXPECT_EQ(empty.audioFileName, empty.id.toString(QUuid::WithoutBraces).toUpper() + ".wav");
  // No words means no duration. The kept text further down has 0.0, because the manual clock
  // stands still during the pass.
  EXPECT_FALSE(lab.saved[0].transcriptionDuration.has_value());

  batchText = QStringLiteral("kept");
  // The save fails from here on; the entry is still noted, and the dictation has to reach the user
  // regardless.
  lab.failure = QStringLiteral("disk full");
  dictate(1600);
  ASSERT_EQ(lab.saved.size(), 2u);
  EXPECT_EQ(lab.saved[1].entry.rawTranscription, "kept");
  EXPECT_EQ(lab.saved[1].entry.correctedTranscription, "kept");
  EXPECT_EQ(lab.saved[1].entry.speechModelID, whisperModel);
  EXPECT_EQ(lab.saved[1].transcriptionDuration, 0.0);
  // Decoding the archived bytes shows that the recording was saved whole, with its 1600 samples.
  EXPECT_EQ(AudioRecorder::decodeWAV(lab.saved[1].wav)->size(), 1600u);
  EXPECT_EQ(lines(DebugLogCategory::model).constLast(), "Failed to archive transcription lab recording: disk full");
  // The text still reached the user.
  EXPECT_EQ(historyOnceDecided(), QStringList{"kept"});
}

TEST_F(DictationRoadTest, LabOffArchivesNothing) {
  // One second of audio is far above the 800 samples the lab needs, so it is the switch that keeps
  // the recording out.
  dictate(16000);
  EXPECT_TRUE(lab.saved.empty());
}

// The session's text is trimmed and wins. A text of blanks counts as none, so the whole buffer is
// tried where the session allows it; a session that forbids it ends the dictation without text.
TEST_F(DictationRoadTest, RawTextComesFromTheSessionBeforeTheWholeBuffer) {
  state->setSpeechModel(toolkitModel);
  const struct {
    std::optional<QString> sessionText;
    bool batchFallback;
    std::optional<QString> pasted;
    bool batchTried;
  } cases[] = {
      {QStringLiteral("  from session \n"), true, QStringLiteral("from session"), false},
      {QStringLiteral("   "), true, QStringLiteral("hello world"), true},
      {std::nullopt, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto session = std::make_shared<FakeSession>();
    session->text = c.sessionText;
    session->batchFallback = c.batchFallback;
    state->recordingTranscriptionSessionFactory = [session](const SpeechModelDescriptor&) { return session; };
    batchSampleCounts.clear();
    copyHistory.entries.clear();
    dictate(1600);
    // The audio went to the session as it was spoken, whatever text it gave in the end.
    EXPECT_EQ(session->received.load(), 1600u);
    EXPECT_EQ(!batchSampleCounts.empty(), c.batchTried);
    EXPECT_EQ(historyOnceDecided(), c.pasted ? QStringList{*c.pasted} : QStringList{});
  }
}

// The release comes before there is a recording to stop. It is remembered, and once preparation
// ends the recording starts and stops with no further call from the test.
TEST_F(DictationRoadTest, StopChordDuringPreparationStopsAsSoonAsTheMicrophoneIsLive) {
  const auto loaded = holdPreparation();

  state->handleDictationChordStart(ChordAction::pushToTalk);
  EXPECT_EQ(state->status(), AppStatus::ready);  // still preparing: the diariser loads
  state->handleDictationChordStop(ChordAction::pushToTalk);

  finishPreparation(*loaded);
  // Waits on the log line rather than the status, since the recording status can come and go
  // between two looks.
  ASSERT_TRUE(spinUntil([&] { return lines(DebugLogCategory::hotkey).contains("Recording started."); }));
  ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
  EXPECT_FALSE(rig.engines.current()->isRunning());
  EXPECT_FALSE(state->isRecording());
  EXPECT_FALSE(state->pipelineOwner.has_value());
  EXPECT_TRUE(lines(DebugLogCategory::hotkey).contains("Recording stopped. Starting transcription."));
}

// The road with its parts switched on, from the monitor's callbacks to the keystroke. The clock
// moves in three places: 0.04 s in the window capture, 0.3 s in the hold and 0.2 s in the cleanup,
// together the 540 ms of the trace.
TEST_F(DictationRoadTest, ChordsFromTheHotkeyMonitorCarryADictationToThePasteWithCleanupAndWindowText) {
  rig.pasteTargetAccepts = true;
  state->setTranscriptionLabEnabled(true);
  state->setFrontmostWindowContextEnabled(true);
  cleanUpWith(QStringLiteral("Hello, world."));
  QStringList prefills;
  state->schedulePromptPrefill = [&](const QString& prompt, LocalCleanupModelKind) { prefills.append(prompt); };
  std::vector<std::optional<QStringList>> ocrWords;
  state->recordingOCRPrefetch->capture =
      [&](std::optional<QStringList> words) -> QCoro::Task<std::optional<OCRContext>> {
    ocrWords.push_back(words);
    // The capture begins at the press, before the microphone's report is handled, so these 40 ms
    // appear both as the capture's time and in hotkey_to_mic_live.
    clock.advance(0.04);
    co_return OCRContext{QStringLiteral("Inbox: 3 unread")};
  };
  auto startUp = state->initialize();
  ASSERT_EVENTUALLY(state->hotkeyMonitorStarted && !state->isInitializing);
  ASSERT_EQ(state->status(), AppStatus::ready);
  // Start-up writes lines of its own; the checks below are about the dictation.
  logMark = rig.debugLog.entries().size();

  // The monitor calls from its own thread; the coordinator takes each chord on the main thread.
  rig.hotkeyMonitor.onPushToTalkStart();
  ASSERT_EVENTUALLY(state->status() == AppStatus::recording);
  // Waited for before the clock moves on, or the 0.3 s of the hold would count as the microphone's
  // delay.
  ASSERT_EVENTUALLY(state->activePerformanceTrace->micLiveAt);
  EXPECT_EQ(pill(), OverlayMessage::Kind::recording);
  // The local model is given the prompt once, at the start of the recording, when the spoken words
  // are not known yet.
  ASSERT_EQ(prefills.size(), 1);
  EXPECT_TRUE(prefills[0].startsWith(state->cleanupPrompt()));
  EXPECT_EQ(ocrWords.size(), 1u);
  speak(8000);
  speak(8000);
  clock.advance(0.3);
  rig.hotkeyMonitor.onPushToTalkStop();
  ASSERT_EVENTUALLY(state->status() == AppStatus::ready && !state->isTranscribing);

  EXPECT_EQ(batchSampleCounts, std::vector<std::size_t>{16000});
  ASSERT_EQ(cleanupInputs.size(), 1u);
  EXPECT_EQ(cleanupInputs[0].first, "hello world");
  EXPECT_EQ(cleanupInputs[0].second, "Inbox: 3 unread");
  EXPECT_EQ(pill(), std::nullopt);
  ASSERT_EQ(lab.saved.size(), 1u);
  EXPECT_EQ(lab.saved[0].entry.rawTranscription, "hello world");
  EXPECT_EQ(lab.saved[0].entry.correctedTranscription, "Hello, world.");
  EXPECT_EQ(lab.saved[0].entry.windowContext->windowContents, "Inbox: 3 unread");
  EXPECT_EQ(lab.saved[0].cleanupDuration, 0.2);
  EXPECT_EQ(lines(DebugLogCategory::ocr), QStringList{});

  // The keystroke and the clipboard's restore come later; the trace ends with them.
  EXPECT_EQ(rig.keystrokes, 0);
  // The status is ready, yet the summary is held back because the paste has not ended.
  EXPECT_TRUE(lines(DebugLogCategory::performance).isEmpty());
  rig.scheduler.runAll();
  EXPECT_EQ(rig.keystrokes, 1);
  EXPECT_EQ(rig.targetGot, QStringList{"Hello, world."}) << "the focused window's paste";
  EXPECT_EQ(copyHistory.entries, QStringList{"Hello, world."});
  ASSERT_EVENTUALLY(!lines(DebugLogCategory::performance).isEmpty());
  const QString summary = lines(DebugLogCategory::performance).constFirst();
  EXPECT_TRUE(summary.contains("hotkey_to_mic_live=40ms ")) << summary.toStdString();
  EXPECT_TRUE(
      summary.contains(" transcription=0ms cleanup=200ms ocr=40ms prompt_build=n/a model_call=n/a "
                       "post_process=n/a paste=0ms total=540ms"))
      << summary.toStdString();
  EXPECT_FALSE(state->activePerformanceTrace.has_value());
  EXPECT_FALSE(state->recordingOCRPrefetch->hasTask());
}

// A session that broke is not one that heard nothing. The whole recording is tried although the
// session forbids a batch pass, and if that gives no text either, the stream's own error is what
// the user is told.
TEST_F(DictationRoadTest, AFailedStreamingEngineFallsBackToTheWholeRecordingAndIsNeverCalledSilence) {
  state->setSpeechModel(QStringLiteral("toolkit_qwen3-asr-0.6b-int8"));
  state->setTranscriptionLabEnabled(true);
  const struct {
    std::optional<QString> wholeRecordingText;
    QStringList history;
    QString lastModelLine;
  } cases[] = {
      {QStringLiteral("still heard"),
       {"still heard"},
       "Streaming transcription failed: host gone Transcribing the whole recording instead."},
      {std::nullopt, {}, "Transcription failed: host gone The recording is kept in the Transcription Lab."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastModelLine.toStdString());
    auto session = std::make_shared<FakeSession>();
    session->batchFallback = false;  // as the Qwen3-ASR session: no batch pass unless the engine failed
    // The message appears unchanged in both expected log lines.
    session->failure = DomainError(QStringLiteral("Wendril.EngineHost"), 1, QStringLiteral("host gone"));
    state->recordingTranscriptionSessionFactory = [session](const SpeechModelDescriptor&) { return session; };
    batchText = c.wholeRecordingText;
    batchSampleCounts.clear();
    copyHistory.entries.clear();
    lab.saved.clear();
    logMark = rig.debugLog.entries().size();
    dictate(16000);
    EXPECT_EQ(batchSampleCounts, std::vector<std::size_t>{16000});
    EXPECT_EQ(lines(DebugLogCategory::model).constLast(), c.lastModelLine);
    EXPECT_FALSE(lines(DebugLogCategory::model).contains("No sound detected. Check mic in Settings → Recording."));
    EXPECT_NE(pill(), OverlayMessage::Kind::noSoundDetected);
    EXPECT_EQ(historyOnceDecided(), c.history);
    // The recording itself is kept for the lab either way.
    ASSERT_EQ(lab.saved.size(), 1u);
    EXPECT_EQ(lab.saved[0].entry.rawTranscription, c.wholeRecordingText);
    EXPECT_EQ(state->status(), AppStatus::ready);
  }
}

TEST_F(DictationRoadTest, AnEngineThatFailsOnTheRecordingSaysSoAndTheLabKeepsIt) {
  // The crash is carried as the cause inside the error, so code that looks for an engine failure
  // has to look below the outer error, while the log shows the outer message.
  const DomainError crashed(QStringLiteral("Wendril.EngineHost"), 16, QStringLiteral("The speech engine host crashed."),
                            std::make_shared<DomainError>(EngineFailure::make(EngineFailure::engineCrashed)));
  const struct {
    const char* name;
    bool streamFailedFirst;
    bool labOn;
    bool retryExpected;
  } cases[] = {
      // The whole recording is the only pass: a crash in it is retried on a fresh engine.
      {"whisper, lab on", false, true, true},
      {"whisper, lab off", false, false, true},
      // The pass after a failed stream already runs on a fresh engine: it is the retry.
      {"failed stream, lab on", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->setTranscriptionLabEnabled(c.labOn);
    if (c.streamFailedFirst) {
      state->setSpeechModel(toolkitModel);
      auto session = std::make_shared<FakeSession>();
      session->failure = crashed;
      state->recordingTranscriptionSessionFactory = [session](const SpeechModelDescriptor&) { return session; };
    } else {
      state->setSpeechModel(whisperModel);
      state->recordingTranscriptionSessionFactory = nullptr;
    }
    // One value for each pass over the recording, so comparing with a list of one checks both that
    // there was a single pass and whether it was allowed a retry.
    std::vector<bool> retries;
    state->transcribeRecordingAudioOverride = [&](std::vector<float>,
                                                  bool retryAfterCrash) -> QCoro::Task<SpeechTranscriptionOutcome> {
      retries.push_back(retryAfterCrash);
      co_return SpeechTranscriptionOutcome{std::nullopt, crashed};
    };
    lab.saved.clear();
    logMark = rig.debugLog.entries().size();
    dictate(16000);

    EXPECT_EQ(retries, std::vector<bool>{c.retryExpected});
    // The pill depends on the lab setting, because the recording is kept only when the lab is on.
    EXPECT_EQ(state->overlay->currentMessage(), OverlayMessage::transcriptionFailed(c.labOn));
    EXPECT_EQ(lines(DebugLogCategory::model).constLast(),
              "Transcription failed: The speech engine host crashed." +
                  QString(c.labOn ? " The recording is kept in the Transcription Lab." : ""));
    EXPECT_FALSE(lines(DebugLogCategory::model).contains("No sound detected. Check mic in Settings → Recording."));
    ASSERT_EQ(lab.saved.size(), c.labOn ? 1u : 0u);
    if (c.labOn) {
      EXPECT_FALSE(lab.saved[0].entry.rawTranscription);
      // The size of the encoding depends on the number of samples and not on their values, so
      // 16000 zeros serve as the measure.
      EXPECT_EQ(lab.saved[0].wav.size(), AudioRecorder::encodeWAV(std::vector<float>(16000)).size());
      EXPECT_DOUBLE_EQ(lab.saved[0].entry.audioDuration, 1.0);
    }
    EXPECT_TRUE(copyHistory.entries.isEmpty());
    EXPECT_EQ(clipboardText(), QString());
    EXPECT_EQ(state->status(), AppStatus::ready);
    EXPECT_FALSE(state->pipelineOwner.has_value());
  }
}

// An unreachable sound server is a passing condition: the status stays ready with no error
// message, so the next press can try again.
TEST_F(DictationRoadTest, AChordWhileTheSoundServerIsAwaySaysSoAndTheNextOneRecords) {
  rig.engines.unavailable = QStringLiteral("The sound server (PulseAudio) cannot be reached.");
  state->handleDictationChordStart(ChordAction::pushToTalk);
  ASSERT_TRUE(spinUntil([&] { return !state->pipelineOwner; }));
  EXPECT_EQ(state->status(), AppStatus::ready);
  EXPECT_FALSE(state->errorMessage());
  EXPECT_EQ(pill(), OverlayMessage::Kind::microphoneUnavailable);
  EXPECT_EQ(lines(DebugLogCategory::hotkey).constLast(),
            "Recording could not start: The sound server (PulseAudio) cannot be reached.");
  EXPECT_FALSE(state->activePerformanceTrace.has_value());
  state->handleDictationChordStop(ChordAction::pushToTalk);

  // Back again: the next chord records, and a connection lost mid-recording is logged.
  rig.engines.unavailable.reset();
  pressChord();
  ASSERT_EQ(state->status(), AppStatus::recording);
  speak(8000);
  // The 8000 samples already recorded survive the lost connection and are transcribed at the
  // release.
  rig.engines.current()->loseConnection(
      QStringLiteral("The connection to the sound server was lost (Connection terminated)."));
  ASSERT_TRUE(spinUntil([&] {
    return lines(DebugLogCategory::model)
        .contains(
            "The connection to the sound server was lost (Connection terminated). Recording reconnects at the next "
            "chord.");
  }));
  releaseChord();
  EXPECT_EQ(clipboardText(), QStringLiteral("hello world"));
  EXPECT_EQ(state->status(), AppStatus::ready);
}

TEST_F(DictationRoadTest, ACleanupThatFailsPastesTheRawText) {
  // The real pass and cleaner, with a model the engine cannot run.
  state->setCleanupEnabled(true);
  state->setTranscriptionLabEnabled(true);
  state->cleanupPass->isCleanupModelReady = [] { return true; };
  dictate(16000);
  EXPECT_EQ(clipboardText(), "hello world");
  EXPECT_EQ(historyOnceDecided(), QStringList{"hello world"});
  ASSERT_EQ(lab.saved.size(), 1u);
  // The entry is marked as a fallback and has the raw text in place of the corrected one, so the
  // lab can tell it from a cleanup that left the text as it was.
  EXPECT_TRUE(lab.saved[0].entry.cleanupUsedFallback);
  EXPECT_EQ(lab.saved[0].entry.correctedTranscription, "hello world");
  EXPECT_EQ(state->status(), AppStatus::ready);
}

// The window would take the paste, but the keystroke itself cannot be sent, so the text is left
// for the user to paste.
TEST_F(DictationRoadTest, AKeystrokeThatCannotGoOutLeavesTheTextOnTheClipboardAndSaysSo) {
  rig.pasteTargetAccepts = true;
  rig.keystrokePosts = false;
  dictate(16000);
  // The paster's steps have not run yet, so nothing is known to have failed.
  EXPECT_EQ(pill(), std::nullopt);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(pill() == OverlayMessage::Kind::clipboardFallback);
  EXPECT_EQ(clipboardText(), "hello world");
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].first, 2.5);
}

// Words for a password field are pasted, and nothing keeps them: Copy History does not, and the
// log says why.
TEST_F(DictationRoadTest, ADictationIntoAPasswordFieldIsNotKeptInCopyHistory) {
  rig.pasteTargetAccepts = true;
  rig.passwordField = true;
  dictate(16000);
  // Whether the focused field is a password field is settled in the paster's steps, so the log
  // line and the decision about Copy History come from this call.
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(rig.logLines().contains(
      QStringLiteral("The dictation goes into a password field: it is offered marked as a password manager marks "
                     "its copies, and Copy History does not keep it.")));
  EXPECT_EQ(rig.keystrokes, 1);
  // With no paste pending, nothing can add an entry later, so the empty history below is final.
  ASSERT_EVENTUALLY(state->pendingPastes.empty());
  EXPECT_TRUE(copyHistory.entries.isEmpty());

  // The next dictation, into an ordinary field, is kept.
  rig.passwordField = false;
  dictate(16000);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(copyHistory.entries == QStringList{"hello world"});
}

// A dictation into a password field that still waits for its program when the app quits was
// never typed and is not kept: Copy History keeps only the one before it.
TEST_F(DictationRoadTest, ADictationForAPasswordFieldStillWaitingAtQuitIsKeptNowhere) {
  rig.pasteTargetAccepts = true;
  // The first paste has sent its keystroke but cannot end, which holds the second one back.
  rig.targetReads = false;  // its program is busy with the first dictation
  dictate(16000);
  // A short step and not a run to the end: that would also pass the paster's read limit, end the
  // first paste and let the second go out.
  rig.scheduler.advance(0.1);
  ASSERT_EVENTUALLY(rig.keystrokes == 1);
  rig.passwordField = true;
  dictate(16000);
  rig.scheduler.advance(0.1);
  ASSERT_EVENTUALLY(state->pendingPastes.size() == 2u);
  EXPECT_EQ(rig.keystrokes, 1) << "the second waits for its program";
  // With no time allowed the quit does not wait, so the second dictation is given up while still
  // pending.
  state->quitDictationTimeLimit = std::chrono::milliseconds(0);
  bool mayQuit = false;
  state->finishDictationBeforeQuit([&] { mayQuit = true; });
  ASSERT_EVENTUALLY(mayQuit);
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"}) << "the first only";
  EXPECT_EQ(rig.keystrokes, 1);
}

// With the keyboard held elsewhere a keystroke would not reach the target, so none is sent. The
// text is on the clipboard and in Copy History.
TEST_F(DictationRoadTest, AWindowHoldingTheKeyboardGetsNoKeystrokeAndThePillSaysWhy) {
  rig.pasteTargetAccepts = true;
  rig.keyboardHeld = true;  // a password prompt, say
  dictate(16000);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(pill() == OverlayMessage::Kind::clipboardFallback);
  EXPECT_EQ(*state->overlay->currentMessage(),
            OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::keyboardHeld));
  EXPECT_EQ(state->overlay->currentMessage()->title(), QStringLiteral("Copied to clipboard"));
  // Nothing invites a paste into the window that holds the keyboard: a password prompt, say.
  EXPECT_EQ(state->overlay->currentMessage()->subtitle(),
            QStringLiteral("A window holds the keyboard, so nothing was typed"));
  EXPECT_EQ(rig.keystrokes, 0);
  EXPECT_EQ(clipboardText(), "hello world");
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});
  ASSERT_EVENTUALLY(rig.logLines().contains(QStringLiteral(
      "Paste keystroke not sent because a window holds the keyboard; the text stays on the clipboard.")));
}

// A target too busy to read the text within the paster's time: the text stays on the clipboard,
// the pill says so and the log says the target did not take it.
TEST_F(DictationRoadTest, ATargetThatDoesNotReadInTimeLeavesTheTextOnTheClipboardAndSaysSo) {
  rig.pasteTargetAccepts = true;
  // The window takes the keystroke but does not fetch the text, so a keystroke is counted here
  // even though the paste fails.
  rig.targetReads = false;
  // The log promises what was copied before only where there was something.
  rig.pasteboard.items = {test::FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied before")}}};
  dictate(16000);
  // Runs through the 5 s read limit at once, since the scheduler's time is not real time.
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(pill() == OverlayMessage::Kind::clipboardFallback);
  EXPECT_EQ(rig.keystrokes, 1);
  EXPECT_EQ(state->overlay->currentMessage()->subtitle(),
            QStringLiteral("The window did not take it. Ctrl+V to paste"));
  EXPECT_EQ(clipboardText(), "hello world");
  ASSERT_EVENTUALLY(rig.logLines().contains(
      QStringLiteral("The target did not take the text within 5 s of the paste keystroke; it stays on the "
                     "clipboard, and what was copied before comes back once the target takes it.")));
}

TEST_F(DictationRoadTest, TheFallbackPillNamesTheKeystrokeThatPastesInTheFocusedWindow) {
  // The pill's advice follows the keystroke chosen for the focused window, so this window gets
  // Shift+Insert where others get Ctrl+V.
  rig.pasteKeystroke = TextPaster::Keystroke::shiftInsert;  // xterm's, say, with a menu focused
  dictate(16000);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(pill() == OverlayMessage::Kind::clipboardFallback);
  EXPECT_EQ(state->overlay->currentMessage()->subtitle(), QStringLiteral("Shift+Insert to paste"));
}

// The second press cancels the remembered release. The recording that starts when preparation ends
// therefore goes on until it is released again.
TEST_F(DictationRoadTest, PressingAgainWhileTheRecordingIsPreparedKeepsItRunning) {
  const auto loaded = holdPreparation();

  state->handleDictationChordStart(ChordAction::pushToTalk);
  state->handleDictationChordStop(ChordAction::pushToTalk);
  state->handleDictationChordStart(ChordAction::pushToTalk);
  finishPreparation(*loaded);
  ASSERT_EVENTUALLY(state->status() == AppStatus::recording);
  EXPECT_TRUE(rig.engines.current()->isRunning());
  releaseChord();
  EXPECT_FALSE(rig.engines.current()->isRunning());
}

TEST_F(DictationRoadTest, AClipboardThatCannotBeWrittenIsAFailureAndTheTextIsKept) {
  // With no clipboard there is nothing to paste from either, so Copy History is where the words
  // remain.
  rig.pasteboard.failWrites = true;
  dictate(16000);
  // The clipboard is written once where the words go is known.
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(state->overlay->currentMessage() == OverlayMessage::pasteFailed(true));

  EXPECT_EQ(state->overlay->currentMessage(), OverlayMessage::pasteFailed(true));
  EXPECT_EQ(state->overlay->currentMessage()->title(), QStringLiteral("Couldn't paste or copy"));
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});
  EXPECT_EQ(rig.pasteboard.items.size(), 0);
  EXPECT_TRUE(lines(DebugLogCategory::model)
                  .contains("The clipboard could not be written: the dictation was neither pasted nor copied; it is "
                            "kept in the copy history."));
  EXPECT_EQ(state->status(), AppStatus::ready);
  // The dictation still ends its trace.
  ASSERT_EVENTUALLY(lines(DebugLogCategory::performance).size() == 1);
}

// The paste of one dictation can end seconds later, while the next one records: it finishes
// only its own trace and leaves the next one's window capture running.
TEST_F(DictationRoadTest, ALatePasteEndFinishesOnlyItsOwnDictation) {
  rig.pasteTargetAccepts = true;
  dictate(16000);
  // The rest depends on this: the first paste has to be open when the second recording begins.
  ASSERT_EQ(rig.keystrokes, 0) << "the first paste is still on its way";

  state->setFrontmostWindowContextEnabled(true);
  cleanUpWith(QStringLiteral("Second."));
  // Left unanswered until after the release, so the second dictation's capture is still running
  // when the first paste ends.
  QPromise<std::optional<OCRContext>> capture;
  capture.start();
  state->recordingOCRPrefetch->capture = [&](std::optional<QStringList>) -> QCoro::Task<std::optional<OCRContext>> {
    co_return co_await capture.future();
  };
  pressChord();
  ASSERT_EQ(state->status(), AppStatus::recording);
  // The session's name tells the two traces apart in the summaries.
  const QString secondSession = state->activePerformanceTrace->sessionID;

  // Ends the first paste in the middle of the second recording.
  rig.scheduler.runAll();
  EXPECT_EQ(rig.keystrokes, 1);
  ASSERT_EVENTUALLY(lines(DebugLogCategory::performance).size() == 1);
  EXPECT_FALSE(lines(DebugLogCategory::performance)[0].contains(secondSession));
  ASSERT_TRUE(state->activePerformanceTrace.has_value());
  EXPECT_EQ(state->activePerformanceTrace->sessionID, secondSession);
  EXPECT_TRUE(state->activePerformanceTrace->micLiveAt.has_value());
  EXPECT_TRUE(state->recordingOCRPrefetch->hasTask());

  speak(16000);
  clock.advance(0.5);
  // Not releaseChord, which would wait for ready before the capture below is answered.
  state->handleDictationChordStop(ChordAction::pushToTalk);
  capture.addResult(OCRContext{QStringLiteral("Inbox")});
  capture.finish();
  ASSERT_EVENTUALLY(state->status() == AppStatus::ready && !state->isTranscribing);
  ASSERT_EQ(cleanupInputs.size(), 1u);
  EXPECT_EQ(cleanupInputs[0].second, "Inbox");
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(lines(DebugLogCategory::performance).size() == 2);
  const QString second = lines(DebugLogCategory::performance)[1];
  EXPECT_TRUE(second.contains(secondSession)) << second.toStdString();
  // The 0.2 s cleanup appears in the second summary, so its stages were measured on its own trace.
  EXPECT_TRUE(second.contains(" cleanup=200ms ")) << second.toStdString();
}

// Chords pressed while a dictation is being transcribed start nothing and leave its trace alone;
// the pill tells the user the press recorded nothing, then shows the work again.
TEST_F(DictationRoadTest, ChordsDuringProcessingKeepTheDictationsTrace) {
  auto transcription = std::make_shared<QPromise<std::optional<QString>>>();
  transcription->start();
  state->transcribeAudioBufferOverride = [transcription](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
    co_return co_await transcription->future();
  };
  pressChord();
  // A copy, because the active trace is the very thing later presses might change.
  const PerformanceTrace begun = *state->activePerformanceTrace;
  speak(16000);
  clock.advance(0.5);
  // The transcription is still unanswered, so releaseChord would wait here for a ready status that
  // cannot come yet.
  state->handleDictationChordStop(ChordAction::pushToTalk);
  ASSERT_EVENTUALLY(state->status() == AppStatus::transcribing);
  const std::optional<QDateTime> lifted = state->activePerformanceTrace->hotkeyLiftedAt;

  // Moves the time well on before the extra press. A trace that was started or lifted anew would
  // then show different times.
  clock.advance(10.0);
  state->handleDictationChordStart(ChordAction::pushToTalk);
  state->handleDictationChordStop(ChordAction::pushToTalk);
  ASSERT_TRUE(state->activePerformanceTrace.has_value());
  EXPECT_EQ(state->activePerformanceTrace->sessionID, begun.sessionID);
  EXPECT_EQ(state->activePerformanceTrace->startedAt, begun.startedAt);
  EXPECT_EQ(state->activePerformanceTrace->hotkeyLiftedAt, lifted);
  EXPECT_TRUE(
      lines(DebugLogCategory::hotkey).contains("Recording start skipped because the status is \"Transcribing...\"."))
      << lines(DebugLogCategory::hotkey).join('\n').toStdString();
  EXPECT_EQ(state->overlay->currentMessage(), std::optional(OverlayMessage::pressWhileWorking()));
  EXPECT_EQ(state->overlay->currentMessage()->title(), QStringLiteral("Not recording"));
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].first, 2.5);
  // Plays the end of the 2.5 s; the pill goes back to the work in hand instead of disappearing.
  scheduled[0].second();
  EXPECT_EQ(state->overlay->currentMessage(), std::optional(OverlayMessage::transcribing()));

  transcription->addResult(QStringLiteral("hello world"));
  transcription->finish();
  ASSERT_EVENTUALLY(state->status() == AppStatus::ready && !state->isTranscribing);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(lines(DebugLogCategory::performance).size() == 1);
  const QString summary = lines(DebugLogCategory::performance)[0];
  EXPECT_TRUE(summary.contains("session=" + begun.sessionID)) << summary.toStdString();
  // The 10 s the answer was withheld are the transcription, and with the 0.5 s hold they make the
  // 10500 ms total. The extra press adds nothing.
  EXPECT_TRUE(summary.contains(" transcription=10000ms ")) << summary.toStdString();
  EXPECT_TRUE(summary.endsWith(" total=10500ms")) << summary.toStdString();
}

}  // namespace

// Quitting while a dictation is under way: the recording ends and is transcribed, the raw text
// is pasted (no cleanup), and only once the paste has ended may the app go. No new dictation
// starts afterwards.
TEST_F(DictationRoadTest, QuittingDuringARecordingPastesItsRawTextBeforeTheAppGoes) {
  // Cleanup is ready and would answer with other words, so the raw text in the history and the
  // empty cleanupInputs show that it was passed over.
  cleanUpWith(QStringLiteral("cleaned up"));
  rig.pasteTargetAccepts = true;
  pressChord();
  speak(16000);
  bool mayQuit = false;
  // Called during the recording with no release before it: the quit ends the recording itself.
  state->finishDictationBeforeQuit([&] { mayQuit = true; });
  // Work in the rig's scheduler means that the text has reached the paster, and the quit must
  // still be waiting at that point.
  ASSERT_EVENTUALLY(rig.scheduler.pendingCount() > 0);
  EXPECT_FALSE(mayQuit) << "the paste has not ended yet";
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(mayQuit);
  EXPECT_EQ(rig.keystrokes, 1);
  EXPECT_TRUE(cleanupInputs.empty());
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});
  EXPECT_TRUE(state->isDictationSettled());

  // The request to quit stays in force after the callback. The events are processed so that a
  // recording started by mistake would show.
  state->handleDictationChordStart(ChordAction::pushToTalk);
  QCoreApplication::processEvents();
  EXPECT_EQ(state->status(), AppStatus::ready);
  EXPECT_FALSE(state->isRecording());
}

TEST_F(DictationRoadTest, QuittingDuringCleanupPastesTheRawTextAtOnceAndALateCleanupChangesNothing) {
  state->setCleanupEnabled(true);
  state->cleanupPass->isCleanupModelReady = [] { return true; };
  // Held open past the quit, so the cleanup is still at work when the quit asks for the text.
  auto model = std::make_shared<QPromise<CleanupPassResult>>();
  model->start();
  state->cleanupPass->cleanedTranscriptionResultOverride =
      [model](QString, std::optional<QString>) -> QCoro::Task<CleanupPassResult> {
    co_return co_await model->future();
  };
  pressChord();
  speak(16000);
  state->handleDictationChordStop(ChordAction::pushToTalk);
  ASSERT_EVENTUALLY(state->status() == AppStatus::cleaningUp);

  bool mayQuit = false;
  state->finishDictationBeforeQuit([&] { mayQuit = true; });
  // The quit waits for the raw text's paste to end, however long the clock says that takes.
  ASSERT_EVENTUALLY(rig.scheduler.pendingCount() > 0);
  rig.scheduler.runAll();
  ASSERT_EVENTUALLY(mayQuit);
  EXPECT_EQ(clipboardText(), "hello world");
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});

  // The answer comes after the raw text has been pasted; neither the clipboard nor the history may
  // change or get a second entry.
  model->addResult(CleanupPassResult{QStringLiteral("cleaned up"), QStringLiteral("prompt"), true, false});
  model->finish();
  QCoreApplication::processEvents();
  EXPECT_EQ(clipboardText(), "hello world");
  EXPECT_EQ(copyHistory.entries, QStringList{"hello world"});
}

TEST_F(DictationRoadTest, QuittingWaitsForADictationOnlyUpToItsTimeLimitAndAtOnceWhenIdle) {
  bool quitWhileIdle = false;
  state->finishDictationBeforeQuit([&] { quitWhileIdle = true; });
  // With nothing under way the callback runs inside the call itself, without a turn of the event
  // loop.
  EXPECT_TRUE(quitWhileIdle);

  // The quit before set this, and a press would be refused while it stands.
  state->quitRequested = false;
  auto transcription = std::make_shared<QPromise<std::optional<QString>>>();
  transcription->start();
  state->transcribeAudioBufferOverride = [transcription](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
    co_return co_await transcription->future();
  };
  pressChord();
  speak(16000);
  state->quitDictationTimeLimit = std::chrono::milliseconds(0);
  bool mayQuit = false;
  state->finishDictationBeforeQuit([&] { mayQuit = true; });
  ASSERT_EVENTUALLY(mayQuit);
  EXPECT_TRUE(rig.logLines().contains(
      QStringLiteral("The dictation did not reach its paste within 0 s of quitting; quitting anyway.")));
  // Lets the coroutine that waits for this answer run to its end, now that the quit has gone ahead
  // without it.
  transcription->addResult(std::optional<QString>());
  transcription->finish();
}

// A quit during a transcription that takes its time: the quit waits while the speech engine
// works (its processor time grows, as every 0.5 s here) and the road moves on, up to the overall
// bound, and no longer than the stall bound past the last sign of progress. What misses its
// paste is kept: the recording in the Lab, a text that was handed over in Copy History. The
// quit's looks run on a fake scheduler whose time the clock follows.
TEST_F(DictationRoadTest, AQuitWaitsForADictationWhileItAdvancesAndNoLonger) {
  struct Case {
    const char* name;
    // Whether this counts as progress depends on its size: 400 ms in a tick does, while the 10 ms
    // of an idle engine do not.
    int workPerTick;       // milliseconds of processor time the speech engine spends every 0.5 s
    double answersAt;      // seconds after the quit; 0: never
    bool pasteGoesOut;     // the focused window takes the paste
    double quitsAt;        // seconds after the quit
    // Each is the beginning of a line, so "reached its paste 5." matches whatever decimals follow.
    QStringList expected;  // the beginnings of lines logged, in order, among others
    QStringList kept;      // in Copy History
    bool inLab;            // the recording alone is in the Lab
    bool targetReads = true;
  };
  const QString waiting =
      QStringLiteral("Quitting: waiting for the dictation to reach its paste (transcribing, last progress 0.0 s ago).");
  // The quit times follow from two bounds, 5 s without progress and 45 s overall. An idle engine
  // runs into the first at 5. A paste that never goes out gets its text at 1 s, which counts as
  // progress, and is given up 5 s later at 6. A target that does not read still ends at 1, because
  // the paster's 5 s pass on the rig's scheduler and not on the quit's.
  const Case cases[] = {
      {"a 5 s transcription that advances",
       400,
       5.0,
       true,
       5.0,
       {waiting, "The dictation reached its paste 5."},
       {"hello world"},
       false},
      {"a transcription that stalls (an idle engine's odd tick)",
       10,
       0,
       true,
       5.0,
       {waiting, "The dictation made no progress for 5 s (transcribing); quitting without its paste.",
        "Its recording is kept in the Transcription Lab."},
       {},
       true},
      {"a transcription that advances past the bound",
       400,
       0,
       true,
       45.0,
       {waiting, "The dictation did not reach its paste within 45 s of quitting; quitting anyway.",
        "Its recording is kept in the Transcription Lab."},
       {},
       true},
      {"a paste that never goes out",
       0,
       1.0,
       false,
       6.0,
       {waiting, "The dictation made no progress for 5 s (pasting); quitting without its paste.",
        "Its text is kept in Copy History."},
       {"hello world"},
       false},
      // The quit waits for the read bound, which leaves the words on the clipboard: the log does
      // not say they reached their paste, nor that the user's copy comes back.
      {"a target that never reads its paste",
       400,
       1.0,
       true,
       1.0,
       {waiting, "The target did not take the text within 5 s of the paste keystroke; it stays on the clipboard.",
        "The dictation ended 1."},
       {"hello world"},
       false,
       false},
  };
  state->setTranscriptionLabEnabled(true);
  rig.pasteTargetAccepts = true;
  rig.textPaster.quitting = true;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    rig.targetReads = row.targetReads;
    // Left set by the row before, it would refuse this row's press.
    state->quitRequested = false;
    lab.saved.clear();
    copyHistory.entries.clear();
    rig.keystrokes = 0;
    logMark = rig.debugLog.entries().size();
    // A new scheduler for each row, so that the times noted count from this row's quit.
    test::FakeScheduler looks;
    // The scheduler reports its absolute time, while the clock takes steps. Keeping the last value
    // turns 0.1 and then 0.2 into two steps of 0.1.
    looks.onAdvance = [this, last = 0.0](double now) mutable {
      clock.advance(now - last);
      last = now;
    };
    state->quitScheduler = &looks;
    std::chrono::milliseconds work{0};
    state->speechEngineWorkTime = [&work] { return std::optional(work); };
    auto transcription = std::make_shared<QPromise<std::optional<QString>>>();
    transcription->start();
    state->transcribeAudioBufferOverride = [transcription](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
      co_return co_await transcription->future();
    };
    // Can be called twice: the tick may have answered already when the end of the row calls it
    // again, and a finished promise must not be given a second result.
    const auto answer = [transcription](std::optional<QString> text) {
      if (transcription->future().isFinished()) return;
      transcription->addResult(text);
      transcription->finish();
    };
    // The stand-in engine, on the quit's time.
    std::function<void()> tick = [&] {
      // The small allowance covers times added up in steps of 0.1, which can land just under the
      // whole number. Returning here also stops the ticks, so the engine does no more work once it
      // has answered.
      if (row.answersAt > 0 && looks.now >= row.answersAt - 1e-9) return answer(QStringLiteral("hello world"));
      work += std::chrono::milliseconds(row.workPerTick);
      looks.schedule(0.5, tick);
    };
    looks.schedule(0.5, tick);

    pressChord();
    speak(16000);
    std::optional<double> quitAfter;
    // Nobody released the chord, so the quit begins by ending the recording. The time noted is the
    // quit scheduler's, which is what the row's quitsAt is compared with.
    state->finishDictationBeforeQuit([&] { quitAfter = looks.now; });
    ASSERT_EVENTUALLY(state->status() == AppStatus::transcribing);
    // A thousand steps of 0.1 s are 100 s, well past the 45 s bound, so a quit that never comes
    // ends in the assertion after the loop instead of running for ever.
    for (int step = 0; step < 1000 && !quitAfter; ++step) {
      looks.advance(0.1);
      // Events are processed before and after the paster runs: first so that an answered
      // transcription can hand its text over, then so that the end of the paste can reach the
      // waiting quit.
      QCoreApplication::processEvents();
      // Left out for the row whose paste never goes out; its steps stay queued and the quit sees
      // no progress.
      if (row.pasteGoesOut) rig.scheduler.runAll();
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(quitAfter.has_value());
    // The time advances in steps of 0.1 s, so a quit may be seen up to a step late.
    EXPECT_NEAR(*quitAfter, row.quitsAt, 0.15);
    EXPECT_LE(*quitAfter, state->quitDictationTimeLimit.count() / 1000.0 + 0.15);
    const QStringList logged = lines(DebugLogCategory::model);
    // Not set back between the expected lines, so they have to appear in the log in the row's
    // order; other lines may stand between them.
    qsizetype from = 0;
    for (const QString& line : row.expected) {
      while (from < logged.size() && !logged[from].startsWith(line)) ++from;
      EXPECT_LT(from, logged.size()) << line.toStdString() << "\n" << logged.join('\n').toStdString();
    }
    EXPECT_EQ(copyHistory.entries, row.kept);
    // One keystroke where the text came and the paste could go out, none where the transcription
    // never answered or the paste was held.
    EXPECT_EQ(rig.keystrokes, row.pasteGoesOut && !row.kept.isEmpty() ? 1 : 0);
    if (row.inLab) {
      ASSERT_EQ(lab.saved.size(), 1u);
      EXPECT_EQ(lab.saved[0].entry.rawTranscription, std::nullopt);
      EXPECT_DOUBLE_EQ(lab.saved[0].entry.audioDuration, 1.0);
    }

    // What comes after the quit changes nothing of it: a late answer is no second Lab entry.
    const std::size_t labEntries = lab.saved.size();
    // For the rows that quit without a text this is the engine's late answer; for the others it
    // does nothing.
    answer(std::nullopt);
    ASSERT_EVENTUALLY(!state->isDictationInProgress());
    EXPECT_EQ(lab.saved.size(), labEntries);
    // The scheduler ends with this row, so the coordinator must not keep its address.
    state->quitScheduler = nullptr;
    // The paste held back in this row is run now, so that the next row does not begin with it
    // still pending.
    if (!row.pasteGoesOut) {
      rig.scheduler.runAll();
      ASSERT_EVENTUALLY(state->isDictationSettled());
    }
  }
}

}  // namespace wendril
