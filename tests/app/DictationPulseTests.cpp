// Dictations through the coordinator from the real microphone of the private PulseAudio server
// (tests/support/with-x11.sh), while that server is stopped and started again.

#include <gtest/gtest.h>

#include <QTimer>
#include <cmath>

#include "CoordinatorRig.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/PulseAudioEngine.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/PulseServer.h"

namespace wendril {
namespace {

using test::spinUntil;

class DictationPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::pulseServerRuns());
    savedPermissions = PermissionChecker::current();
    PermissionChecks& checks = PermissionChecker::current();
    checks.microphoneStatus = [] { return MicrophoneAuthorization::granted; };
    checks.isAccessibilityTrusted = [] { return true; };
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
  void TearDown() override {
    rig.state.reset();
    PermissionChecker::current() = savedPermissions;
  }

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
  PermissionChecks savedPermissions;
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

TEST_F(DictationPulseTest, AServerPausedAtThePressGivesTheWordsAfterItOrSaysTheMicrophoneStartedLate) {
  // The hold's length is the dictation clock's; the server's pause is real but only as long as
  // the test needs.
  test::ManualClock clock;
  state->dictationClock = &clock;
  // Words come only from the sine.
  std::vector<bool> recognised;
  state->transcribeAudioBufferOverride = [&](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
    double power = 0;
    for (const float s : samples) power += double(s) * s;
    const bool loud = !samples.empty() && std::sqrt(power / double(samples.size())) > 0.01;
    recognised.push_back(loud);
    co_return loud ? std::optional<QString>(QStringLiteral("still here")) : std::nullopt;
  };
  // A first dictation, so the stream is kept ready as between a user's dictations.
  dictate();

  const struct {
    const char* name;
    bool speakAfterResume;
  } cases[] = {{"words after the pause", true}, {"released as soon as it resumed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype logMark = rig.debugLog.entries().size();
    recognised.clear();
    {
      test::PausedPulseServer paused;
      ASSERT_TRUE(paused.paused());
      state->handleDictationChordStart(ChordAction::pushToTalk);
      // The main thread answers while the server sleeps.
      bool answered = false;
      QTimer::singleShot(0, state, [&] { answered = true; });
      ASSERT_TRUE(spinUntil([&] { return answered; }, 30000));
      ASSERT_TRUE(state->isDictationInProgress());
      clock.advance(1.7);
    }
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }, 30000));
    if (c.speakAfterResume) {
      ASSERT_TRUE(spinUntil([&] { return rig.audioRecorder.keepRecordingIfAtLeast(0) >= 3200; }, 30000));
    }
    clock.advance(0.3);
    state->handleDictationChordStop(ChordAction::pushToTalk);
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }, 30000));

    QStringList lines;
    const QList<DebugLogEntry>& entries = rig.debugLog.entries();
    for (qsizetype i = logMark; i < entries.size(); ++i) lines.append(entries[i].message);
    // Never a silent dismissal: the words came, or the pill says the microphone started late.
    EXPECT_FALSE(lines.contains(QStringLiteral("Empty transcription cancelled after a short recording.")))
        << lines.join('\n').toStdString();
    const bool wordsArrived = std::find(recognised.begin(), recognised.end(), true) != recognised.end();
    const bool saysLate = state->overlay->currentMessage() &&
                          state->overlay->currentMessage()->kind() == OverlayMessage::Kind::microphoneStartedLate;
    if (c.speakAfterResume) {
      EXPECT_TRUE(wordsArrived) << lines.join('\n').toStdString();
    }
    EXPECT_TRUE(wordsArrived || saysLate) << lines.join('\n').toStdString();
    if (saysLate) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith("The microphone gave ") && line.contains(" for a 2.00 s hold");
      })) << lines.join('\n').toStdString();
    }
    state->overlay->dismiss();
  }
}

}  // namespace
}  // namespace wendril
