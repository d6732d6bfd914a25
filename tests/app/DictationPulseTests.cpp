// Dictations through the coordinator from the real microphone of the private PulseAudio server
// (tests/support/with-x11.sh), while that server is stopped and started again.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "CoordinatorRig.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "app/SoundEffects.h"
#include "platform/linux/CanberraSystemSounds.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/PulseAudioEngine.h"
#include "support/Await.h"
#include "support/HeldClock.h"
#include "support/ManualClock.h"
#include "support/PulseServer.h"

namespace wendril {
namespace {

using test::spinUntil;
using namespace std::chrono_literals;

class DictationPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::pulseServerRuns());
    rig.audioRecorder.printLine = [](const QString&) {};
    state = &rig.make();
    state->scheduleOnMainQueue = [](double, std::function<void()>) {};
    state->transcribeAudioBufferOverride = [this](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
      heard.push_back(samples.size());
      co_return std::optional<QString>(QStringLiteral("still here"));
    };
    state->setSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
    state->setCleanupEnabled(false);
    state->setTranscriptionLabEnabled(false);
    state->setStatus(AppStatus::ready);
  }
  void TearDown() override { rig.state.reset(); }

  bool logged(const QString& start) const {
    const QStringList lines = rig.logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
  }
  // A tenth of a second of the sine, from chord to release.
  void dictate() {
    state->handleDictationChordStart(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }, 30000));
    // The sine source hands its audio over in blocks: wait until some of it is in.
    ASSERT_TRUE(spinUntil([&] { return rig.audioRecorder.keepRecordingIfAtLeast(0) >= 1600; }, 30000));
    state->handleDictationChordStop(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }, 30000));
  }

  // Later tests in this process need the server: it runs again whatever happens here.
  test::PulseServerRestart restart;
  test::GrantedPermissions permissions;
  test::CoordinatorRig rig{nullptr, PulseAudioEngine::factory(), LibSampleRateConverter::factory()};
  AppState* state = nullptr;
  std::vector<std::size_t> heard;
};

TEST_F(DictationPulseTest, AfterTheSoundServerRestartsTheNextChordRecords) {
  dictate();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_GE(heard[0], 1600u);

  ASSERT_TRUE(test::stopPulseServer());
  ASSERT_TRUE(spinUntil([&] { return logged("The connection to the sound server was lost"); }, 30000));
  ASSERT_TRUE(spinUntil([] { return !test::pulseServerRuns(); }, 30000));

  // While it is away, a chord says so and leaves the app ready.
  state->handleDictationChordStart(ChordAction::pushToTalk);
  ASSERT_TRUE(spinUntil([&] { return !state->pipelineOwner; }, 30000));
  EXPECT_EQ(state->status(), AppStatus::ready);
  ASSERT_TRUE(state->overlay->currentMessage());
  EXPECT_EQ(state->overlay->currentMessage()->kind(), OverlayMessage::Kind::microphoneUnavailable);
  EXPECT_TRUE(logged("Recording could not start: The sound server (PulseAudio) cannot be reached."));
  state->handleDictationChordStop(ChordAction::pushToTalk);

  ASSERT_TRUE(test::startPulseServer());
  dictate();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_GE(heard[1], 1600u);
  EXPECT_EQ(state->status(), AppStatus::ready);
  EXPECT_FALSE(state->errorMessage());
}

// Asks the app's clipboard from another thread every quarter second, as another program does,
// and keeps how long the main thread was held before it answered each time. Held, not waited: on
// a busy or small machine the main thread also waits for a CPU, which says nothing of the app.
class ClipboardProbe {
 public:
  ClipboardProbe(QObject* app, Pasteboard& pasteboard)
      : thread([this, app, &pasteboard, mainThread = gettid()] {
          std::unique_lock lock(mutex);
          while (!wake.wait_for(lock, 250ms, [&] { return ending; })) {
            auto answer = std::make_shared<std::promise<test::ThreadTimes>>();
            std::future<test::ThreadTimes> answered = answer->get_future();
            QMetaObject::invokeMethod(
                app,
                [&pasteboard, answer] {
                  pasteboard.itemCount();
                  answer->set_value(test::threadTimes(gettid()));
                },
                Qt::QueuedConnection);
            // Read once asked: this thread waiting for a CPU in between must not count as the
            // main thread's.
            const test::ThreadTimes asked = test::threadTimes(mainThread);
            lock.unlock();
            // Waits for the main thread, never the test: the answer or the end of the probe.
            while (answered.wait_for(10ms) != std::future_status::ready) {
              if (std::lock_guard endLock(mutex); ending) return;
            }
            lock.lock();
            const test::ThreadTimes done = answered.get();
            const std::chrono::nanoseconds held =
                (done.wall - done.waited - done.serverWaited) - (asked.wall - asked.waited - asked.serverWaited);
            if (held > slowest) {
              slowest = held;
              const auto s = [](std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); };
              slowestSpent = "on a CPU " + std::to_string(s(done.onCpu - asked.onCpu)) + " s, waiting for one " +
                             std::to_string(s(done.waited - asked.waited)) + " s, the X server waiting for one " +
                             std::to_string(s(done.serverWaited - asked.serverWaited)) + " s, of " +
                             std::to_string(s(done.wall - asked.wall)) + " s";
            }
            ++reads;
          }
        }) {}
  ~ClipboardProbe() { finish(); }
  void finish() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  std::chrono::nanoseconds slowest{};
  // Where the main thread's time went while it answered the slowest read.
  std::string slowestSpent;
  int reads = 0;

 private:
  std::mutex mutex;
  std::condition_variable wake;
  bool ending = false;
  std::thread thread;
};

// Runs the event loop for `seconds` of real time: how long the sound server stays stopped.
void runEventLoopFor(double seconds) {
  QEventLoop loop;
  // A coarse timer may fire up to 5% early: the pause must last at least `seconds`.
  QTimer::singleShot(int(std::ceil(seconds * 1000)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST_F(DictationPulseTest, AServerPausedAtThePressGivesTheWordsAfterItOrSaysTheMicrophoneStartedLate) {
  // The hold's length is the dictation clock's; the server's pause is real.
  test::ManualClock clock;
  state->dictationClock = &clock;
  // Sounds on, as users have them: the chime goes through the same server.
  CanberraSystemSounds sounds;
  SoundEffects chimes(&sounds, [] { return true; });
  ASSERT_TRUE(chimes.startSound) << "the desktop's theme has the start chime";
  state->playStartSound = [&] { chimes.playStart(); };
  state->playStopSound = [&] { chimes.playStop(); };
  ASSERT_TRUE(state->playSounds());
  rig.pasteTargetAccepts = true;
  // Words come only from the sine.
  std::vector<bool> recognised;
  std::vector<std::size_t> transcribedSamples;
  state->transcribeAudioBufferOverride = [&](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
    double power = 0;
    for (const float s : samples) power += double(s) * s;
    const bool loud = !samples.empty() && std::sqrt(power / double(samples.size())) > 0.01;
    recognised.push_back(loud);
    transcribedSamples.push_back(samples.size());
    co_return loud ? std::optional<QString>(QStringLiteral("still here")) : std::nullopt;
  };
  // A first dictation, so the stream is kept ready as between a user's dictations.
  dictate();

  const struct {
    const char* name;
    double pausedSeconds;
    double heldSeconds;
    bool speakAfterResume;
  } cases[] = {
      {"words after a pause of 1.7 s", 1.7, 2.0, true},
      {"words after a pause of 3 s of a 4 s hold", 3.0, 4.0, true},
      {"released as soon as it resumed", 1.7, 2.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype logMark = rig.debugLog.entries().size();
    recognised.clear();
    transcribedSamples.clear();
    rig.scheduler.runAll();
    rig.targetGot.clear();
    {
      ClipboardProbe probe(state, rig.pasteboard);
      {
        test::PausedPulseServer paused;
        ASSERT_TRUE(paused.paused());
        state->handleDictationChordStart(ChordAction::pushToTalk);
        // The main thread answers while the server sleeps.
        bool answered = false;
        QTimer::singleShot(0, state, [&] { answered = true; });
        ASSERT_TRUE(spinUntil([&] { return answered; }, 30000));
        ASSERT_TRUE(state->isDictationInProgress());
        ASSERT_TRUE(state->overlay->currentMessage());
        EXPECT_EQ(state->overlay->currentMessage()->kind(), OverlayMessage::Kind::recording);
        runEventLoopFor(c.pausedSeconds);
        clock.advance(c.pausedSeconds);
      }
      ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }, 30000));
      if (c.speakAfterResume) {
        ASSERT_TRUE(spinUntil([&] { return rig.audioRecorder.keepRecordingIfAtLeast(0) >= 3200; }, 30000));
      }
      clock.advance(c.heldSeconds - c.pausedSeconds);
      state->handleDictationChordStop(ChordAction::pushToTalk);
      ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }, 30000));
      probe.finish();
      std::printf("[ timing   ] %s: the slowest clipboard read on the main thread held it %.3f s\n", c.name,
                  std::chrono::duration<double>(probe.slowest).count());
      EXPECT_GE(probe.reads, int(c.pausedSeconds / 0.25) - 1);
      EXPECT_LE(probe.slowest, 300ms) << "a clipboard read held the main thread "
                                      << std::chrono::duration<double>(probe.slowest).count() << " s ("
                                      << probe.slowestSpent << ")";
    }

    QStringList lines;
    const QList<DebugLogEntry>& entries = rig.debugLog.entries();
    for (qsizetype i = logMark; i < entries.size(); ++i) lines.append(entries[i].message);
    const std::string log = lines.join('\n').toStdString();
    // Never a silent dismissal: the words came, or the pill says the microphone started late or,
    // released before the server took the start, that the server did not answer.
    EXPECT_FALSE(lines.contains(QStringLiteral("Empty transcription cancelled after a short recording."))) << log;
    const bool wordsArrived = std::find(recognised.begin(), recognised.end(), true) != recognised.end();
    const bool saysLate = state->overlay->currentMessage() &&
                          state->overlay->currentMessage()->kind() == OverlayMessage::Kind::microphoneStartedLate;
    const bool saysServerSilent = state->overlay->currentMessage() &&
                                  *state->overlay->currentMessage() ==
                                      OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::serverSilent);
    EXPECT_TRUE(wordsArrived || saysLate || saysServerSilent) << log;
    // The server was stopped, not the microphone: nothing blames it.
    EXPECT_FALSE(state->overlay->currentMessage() &&
                 state->overlay->currentMessage()->kind() == OverlayMessage::Kind::nothingRecorded && !saysServerSilent)
        << log;
    if (c.speakAfterResume) {
      EXPECT_TRUE(wordsArrived) << log;
      // The paste's steps run on the rig's scheduler.
      rig.scheduler.runAll();
      EXPECT_TRUE(spinUntil([&] { return !rig.targetGot.isEmpty(); }, 30000));
      EXPECT_EQ(rig.targetGot, QStringList{"still here"});
    }

    // Whether the time the server was stopped is lost depends on which of its threads runs first
    // once it wakes: a timer-driven source may render the missed time and hand it all over. So the
    // hold's line must tell the truth about the audio that came, and the pill must follow it.
    static const QRegularExpression heardLine(QStringLiteral(
        "^The microphone gave (\\d+) samples \\((\\d+\\.\\d\\d) s of audio\\) for a (\\d+\\.\\d\\d) s hold(.*)\\.$"));
    QStringList said;
    for (const QString& line : lines) {
      if (heardLine.match(line).hasMatch()) said.append(line);
    }
    ASSERT_FALSE(said.isEmpty()) << log;
    EXPECT_EQ(said.count(said.first()), said.size()) << "the hold was told two ways: " << log;
    const QRegularExpressionMatch heard = heardLine.match(said.first());
    const qulonglong samplesGiven = heard.captured(1).toULongLong();
    ASSERT_EQ(transcribedSamples.size(), 1u) << log;
    EXPECT_EQ(samplesGiven, transcribedSamples.front()) << log;
    EXPECT_EQ(heard.captured(2), QString::number(double(samplesGiven) / 16000, 'f', 2)) << log;
    EXPECT_EQ(heard.captured(3), QString::number(c.heldSeconds, 'f', 2)) << log;
    const QString why = heard.captured(4);
    static const QRegularExpression late(QStringLiteral("; it started (\\d+\\.\\d+) s after the press"));
    const QRegularExpressionMatch started = late.match(why);
    const bool startMissing = started.hasMatch();
    EXPECT_EQ(saysServerSilent, why.contains(QStringLiteral("; the sound server had not taken the start"))) << log;
    const double missing = c.heldSeconds - double(samplesGiven) / 16000;
    // A part is named exactly when audio is missing, and the start only when it is (the line's
    // numbers are rounded: a hold within a hundredth of the bound may go either way).
    if (std::abs(missing - AppState::missingPartSeconds) > 0.01) {
      EXPECT_EQ(!why.isEmpty(), missing > AppState::missingPartSeconds) << log;
    }
    if (missing < AppState::missingPartSeconds - 0.01) {
      EXPECT_FALSE(startMissing) << log;
    }
    // The pill says "started late" exactly when the line says the start is missing.
    EXPECT_EQ(saysLate, startMissing) << log;
    // The first audio cannot come while the server is stopped.
    if (started.hasMatch()) {
      EXPECT_GE(started.captured(1).toDouble(), c.pausedSeconds) << log;
    }
    state->overlay->dismiss();
  }
}

}  // namespace
}  // namespace wendril
