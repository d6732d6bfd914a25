/*
 * Tests the settings window's test dictation: start, stop, transcribe, then show a text or an
 * error. The fixture gives the controller fake audio engines and a transcription that stays open
 * until answer() resolves it. A test can therefore act while a transcription is pending, for
 * instance start another run or destroy the controller. Results reach the controller through the
 * event loop, so tests spin or process events before they look.
 */
#include <gtest/gtest.h>

#include <QPromise>
#include <deque>

#include "capture/AudioRecorder.h"
#include "core/SettingsStore.h"
#include "settings/SettingsDictationTestController.h"
#include "speech/ModelManager.h"
#include "speech/SpeechTranscriber.h"
#include "support/Await.h"
#include "support/FakeAudioConverter.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeModelHubClient.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// The controller over fake engines and a transcription the test answers by hand.
class DictationTestFixture : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read its fields when called, so a test can change
  // selectedDevice or modelReady without building a new controller.
  DictationTestFixture() {
    controller = std::make_unique<SettingsDictationTestController>(
        transcriber, SettingsDictationTestController::Dependencies{
                         .makeRecorder =
                             [this] {
                               auto recorder = std::make_unique<AudioRecorder>(engines.factory(), converters.factory());
                               // The recorder's waits end at once, so no test spends real time in
                               // them.
                               recorder->sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
                               return recorder;
                             },
                         .selectedInputDeviceID = [this] { return selectedDevice; },
                         .isSpeechModelReady = [this] { return modelReady; },
                         .transcribeOverride =
                             [this](std::vector<float> samples) {
                               sampleCounts.push_back(samples.size());
                               // The promise is kept in pending because the future must stay open:
                               // a QPromise destroyed before it finishes cancels its future.
                               auto promise = std::make_shared<QPromise<std::optional<QString>>>();
                               promise->start();
                               pending.push_back(promise);
                               return promise->future();
                             },
                     });
  }

  // Resolves the oldest open transcription, so with two pending the earlier run is answered first.
  // The queue must not be empty, which is why callers wait for an entry beforehand.
  void answer(std::optional<QString> text) {
    auto promise = pending.front();
    pending.pop_front();
    promise->addResult(std::move(text));
    promise->finish();
  }

  // Records one run to its transcription and answers it.
  void runTest(std::optional<QString> text) {
    // The assertions in here return from this helper only, not from the test that called it.
    controller->start();
    ASSERT_TRUE(controller->isRecording);
    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return !pending.empty(); }));
    answer(std::move(text));
    // The answer is taken up later than it is given; waiting here lets callers read transcript and
    // lastError directly.
    ASSERT_TRUE(spinUntil([&] { return !controller->isTranscribing; }));
  }

  // Declaration order matters: the model manager is built from the engines and the hub, the
  // transcriber from the manager. The controller comes last and is destroyed first, while all that
  // its callbacks use still exists.
  FakeWhisperEngine whisperEngine;
  FakeSpeechToolkitEngine toolkitEngine;
  FakeModelHubClient hub;
  ModelManager modelManager{whisperEngine, toolkitEngine, hub};
  SpeechTranscriber transcriber{modelManager};
  FakeAudioEngineFactory engines;
  FakeAudioConverterFactory converters;
  std::optional<std::uint32_t> selectedDevice;
  bool modelReady = true;
  std::vector<std::size_t> sampleCounts;
  std::deque<std::shared_ptr<QPromise<std::optional<QString>>>> pending;
  std::unique_ptr<SettingsDictationTestController> controller;
};

}  // namespace

TEST_F(DictationTestFixture, RecordsThenTranscribesAndShowsTheText) {
  selectedDevice = 7;
  controller->start();
  EXPECT_TRUE(controller->isRecording);
  EXPECT_FALSE(controller->isTranscribing);
  // The stored microphone was bound before the engine started.
  EXPECT_TRUE(engines.events().contains(QStringLiteral("setCurrentDevice 7")))
      << engines.events().join(", ").toStdString();
  // One buffer has to arrive before stop(), or there would be no samples for the count below to
  // find.
  engines.current()->deliver(engines.current()->tapBuffer(0.25f));

  controller->stop();
  EXPECT_FALSE(controller->isRecording);
  EXPECT_TRUE(controller->isTranscribing);
  EXPECT_EQ(controller->recorder, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !pending.empty(); }));
  EXPECT_GT(sampleCounts.at(0), 0u);
  answer(QStringLiteral("hello from the desk"));
  ASSERT_TRUE(spinUntil([&] { return !controller->isTranscribing; }));
  EXPECT_EQ(controller->transcript, QStringLiteral("hello from the desk"));
  EXPECT_EQ(controller->lastError, std::nullopt);
}

TEST_F(DictationTestFixture, NoTextIsAnErrorButEmptyTextIsAResult) {
  runTest(std::nullopt);
  EXPECT_EQ(controller->transcript, std::nullopt);
  EXPECT_EQ(controller->lastError, SettingsDictationTestController::couldNotTranscribeMessage);

  // An optional holding an empty string is still a result, unlike nullopt. This run also shows
  // that the error of the run before is cleared.
  runTest(QString());
  EXPECT_EQ(controller->transcript, QString());
  EXPECT_EQ(controller->lastError, std::nullopt);
}

TEST_F(DictationTestFixture, AFailedStartClearsTheEarlierTranscriptSoTheErrorIsSeen) {
  runTest(QStringLiteral("earlier words"));
  // Set only after a good run, so that there is an earlier transcript to clear.
  engines.startError = QStringLiteral("device busy");
  controller->start();
  EXPECT_FALSE(controller->isRecording);
  EXPECT_EQ(controller->recorder, nullptr);
  EXPECT_EQ(controller->transcript, std::nullopt);
  EXPECT_EQ(controller->lastError, SettingsDictationTestController::couldNotStartMessage);
}

TEST_F(DictationTestFixture, WithoutAReadySpeechModelItSaysSoAndDoesNotRecord) {
  runTest(QStringLiteral("earlier words"));
  modelReady = false;
  // An unchanged count after start() shows that the readiness check comes before a recorder gets
  // an engine.
  const int made = engines.enginesMade();
  controller->start();
  EXPECT_FALSE(controller->isRecording);
  EXPECT_EQ(engines.enginesMade(), made);
  EXPECT_EQ(controller->transcript, std::nullopt);
  EXPECT_EQ(controller->lastError, SettingsDictationTestController::noSpeechModelMessage);
}

TEST_F(DictationTestFixture, ALateResultOfAnEarlierRunNeverLandsOnANewerOne) {
  controller->start();
  controller->stop();
  ASSERT_TRUE(spinUntil([&] { return pending.size() == 1; }));
  // A new test starts while the first is still being transcribed.
  controller->start();
  EXPECT_TRUE(controller->isRecording);
  EXPECT_FALSE(controller->isTranscribing);
  // This answers the first run, whose entry is the oldest and, as the second has not been stopped,
  // the only one.
  answer(QStringLiteral("stale words"));
  // Gives the stale result its chance to arrive; without this turn the checks below would pass
  // before it was delivered.
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller->isRecording);
  EXPECT_EQ(controller->transcript, std::nullopt);
  EXPECT_EQ(controller->lastError, std::nullopt);

  controller->stop();
  ASSERT_TRUE(spinUntil([&] { return pending.size() == 1; }));
  answer(QStringLiteral("fresh words"));
  ASSERT_TRUE(spinUntil([&] { return !controller->isTranscribing; }));
  EXPECT_EQ(controller->transcript, QStringLiteral("fresh words"));
}

TEST_F(DictationTestFixture, StartWhileRecordingAndStopWhileIdleDoNothing) {
  // Nothing was recorded, so no transcription may be asked for.
  controller->stop();
  EXPECT_TRUE(pending.empty());
  controller->start();
  const int made = engines.enginesMade();
  // A second start must keep the running recorder and not build another engine.
  controller->start();
  EXPECT_EQ(engines.enginesMade(), made);
  EXPECT_TRUE(controller->isRecording);
}

TEST_F(DictationTestFixture, ControllerGoneBeforeTheTranscriptionEndsIsHarmless) {
  controller->start();
  controller->stop();
  ASSERT_TRUE(spinUntil([&] { return !pending.empty(); }));
  // The promise lives on in pending, so the answer below resolves a future whose requester is
  // gone. Reaching the end without a crash is the check.
  controller.reset();
  answer(QStringLiteral("nobody listens"));
  QCoreApplication::processEvents();
}
