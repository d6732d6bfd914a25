#include <gtest/gtest.h>

#include <QPromise>
#include <memory>

#include "OnboardingRig.h"
#include "app/Eventually.h"
#include "onboarding/TryItController.h"

namespace wendril {
namespace {

using test::HotkeyMonitorRecord;
using test::OnboardingRig;
using test::RecordedHotkeyMonitor;

// A transcriber whose answers the test gives, one per request, in order.
class ScriptedTranscriber {
 public:
  TryItController::Transcribe function() {
    return [this](std::vector<float>) {
      auto promise = std::make_shared<QPromise<std::optional<QString>>>();
      promise->start();
      pending.push_back(promise);
      return promise->future();
    };
  }
  void answer(std::optional<QString> text) {
    ASSERT_FALSE(pending.empty());
    auto promise = pending.front();
    pending.erase(pending.begin());
    promise->addResult(text);
    promise->finish();
  }
  std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> pending;
};

class TryItControllerTest : public ::testing::Test {
 protected:
  void makeController() {
    const OnboardingServices services = rig.services();
    controller = std::make_unique<TryItController>(transcriber.function(), services.hotkeyMonitorFactory,
                                                   services.makeRecorder, &rig.scheduler);
  }
  void start() {
    if (!controller) makeController();
    controller->start([this] { ++advances; });
  }
  RecordedHotkeyMonitor& monitor() { return *rig.monitors.back(); }
  HotkeyMonitorRecord& record() { return *rig.monitorRecords.back(); }
  // The monitor reports the chord from its own thread; the controller hops to the main thread.
  void hold() {
    monitor().onRecordingStart();
    ASSERT_EVENTUALLY(controller->isRecording());
  }
  void release() {
    const std::size_t before = transcriber.pending.size();
    monitor().onRecordingStop();
    ASSERT_EVENTUALLY(transcriber.pending.size() > before);
  }

  OnboardingRig rig;
  ScriptedTranscriber transcriber;
  std::unique_ptr<TryItController> controller;
  int advances = 0;
};

TEST_F(TryItControllerTest, ListensOnlyForTheDefaultPushToTalkChord) {
  start();
  ASSERT_EQ(rig.monitors.size(), 1u);
  EXPECT_TRUE(record().started);
  EXPECT_EQ(record().bindings, (ChordBindings{{ChordAction::pushToTalk, defaultChord(ChordAction::pushToTalk)}}));
  EXPECT_EQ(controller->hotkeyMonitor(), rig.monitors.front());
}

TEST_F(TryItControllerTest, AMonitorThatNeverStartsIsTriedSixTimesThenReportedFailed) {
  rig.hotkeyStartSucceeds = false;
  start();
  HotkeyMonitorRecord& failing = record();
  for (int retry = 1; retry <= 5; ++retry) {
    EXPECT_FALSE(controller->monitorStartFailed());
    rig.scheduler.advance(1.9);
    EXPECT_EQ(failing.startCalls, retry);
    rig.scheduler.advance(0.1);
    EXPECT_EQ(failing.startCalls, retry + 1);
  }
  EXPECT_TRUE(controller->monitorStartFailed());
  EXPECT_FALSE(failing.alive);
  EXPECT_EQ(controller->hotkeyMonitor(), nullptr);
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  EXPECT_EQ(rig.monitors.size(), 1u);
}

TEST_F(TryItControllerTest, ARetryThatSucceedsKeepsTheMonitor) {
  rig.hotkeyStartSucceeds = false;
  start();
  rig.scheduler.advance(2.0);
  record().startSucceeds = true;
  rig.scheduler.advance(2.0);
  EXPECT_TRUE(record().started);
  EXPECT_EQ(controller->hotkeyMonitor(), &monitor());
  EXPECT_FALSE(controller->monitorStartFailed());
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

TEST_F(TryItControllerTest, ARetryPendingWhenTheStepStopsOrGoesIsCancelled) {
  rig.hotkeyStartSucceeds = false;
  start();
  HotkeyMonitorRecord& failing = record();
  failing.startSucceeds = true;
  controller->stop();
  rig.scheduler.runAll();
  EXPECT_EQ(failing.startCalls, 1);
  EXPECT_FALSE(failing.started);
  EXPECT_FALSE(failing.alive);
  EXPECT_EQ(controller->hotkeyMonitor(), nullptr);

  // The same once the controller itself is gone.
  start();
  HotkeyMonitorRecord& second = record();
  second.startSucceeds = true;
  controller.reset();
  rig.scheduler.runAll();
  EXPECT_EQ(second.startCalls, 1);
  EXPECT_FALSE(second.started);
  EXPECT_FALSE(second.alive);
}

TEST_F(TryItControllerTest, HoldRecordsReleaseTranscribesAndTheResultAdvancesTwoSecondsLater) {
  start();
  hold();
  EXPECT_EQ(rig.recorderEngines.events().filter("start").size(), 1);
  release();
  EXPECT_FALSE(controller->isRecording());
  EXPECT_TRUE(controller->isTranscribing());

  transcriber.answer(QStringLiteral("hello there"));
  ASSERT_EVENTUALLY(!controller->isTranscribing());
  EXPECT_EQ(controller->transcribedText(), QStringLiteral("hello there"));
  rig.scheduler.advance(1.9);
  EXPECT_EQ(advances, 0);
  rig.scheduler.advance(0.1);
  EXPECT_EQ(advances, 1);
  EXPECT_TRUE(controller->hasAdvanced());
  EXPECT_FALSE(record().started);
  EXPECT_EQ(controller->audioRecorder(), nullptr);
}

TEST_F(TryItControllerTest, BlankOrMissingTextIsNoTextAndTheChordCanBeHeldAgain) {
  start();
  for (const std::optional<QString>& answer : {std::optional<QString>(), std::optional<QString>(QString()),
                                               std::optional<QString>(QStringLiteral("  \n\t "))}) {
    hold();
    release();
    transcriber.answer(answer);
    ASSERT_EVENTUALLY(!controller->isTranscribing());
    EXPECT_EQ(controller->transcribedText(), std::nullopt);
    rig.scheduler.runAll();
    EXPECT_EQ(advances, 0);
    EXPECT_TRUE(record().started);
  }
}

TEST_F(TryItControllerTest, ContinueDuringThePendingAutoAdvanceMovesOnOnce) {
  start();
  hold();
  release();
  transcriber.answer(QStringLiteral("words"));
  ASSERT_EVENTUALLY(controller->transcribedText().has_value());
  controller->advance([this] { ++advances; });
  controller->advance([this] { ++advances; });
  rig.scheduler.runAll();
  EXPECT_EQ(advances, 1);
}

TEST_F(TryItControllerTest, SkipWhileHeldDiscardsTheRecordingAndALateResultDoesNotAdvanceAgain) {
  start();
  hold();
  controller->advance([this] { ++advances; });
  EXPECT_EQ(advances, 1);
  EXPECT_EQ(controller->audioRecorder(), nullptr);
  EXPECT_TRUE(transcriber.pending.empty());

  // A transcription begun before the step was left still lands, and its advance does nothing.
  controller = nullptr;
  advances = 0;
  start();
  hold();
  release();
  controller->stop();
  controller->advance([this] { ++advances; });
  transcriber.answer(QStringLiteral("late"));
  ASSERT_EVENTUALLY(controller->transcribedText() == QStringLiteral("late"));
  rig.scheduler.runAll();
  EXPECT_EQ(advances, 1);
}

TEST_F(TryItControllerTest, TwoTranscriptionsFinishInOrderAndTheStatusFollows) {
  start();
  hold();
  release();
  hold();
  EXPECT_TRUE(controller->isRecording());
  release();
  transcriber.answer(QStringLiteral("first"));
  ASSERT_EVENTUALLY(controller->transcribedText() == QStringLiteral("first"));
  EXPECT_TRUE(controller->isTranscribing());
  transcriber.answer(QStringLiteral("second"));
  ASSERT_EVENTUALLY(controller->transcribedText() == QStringLiteral("second"));
  EXPECT_FALSE(controller->isTranscribing());
}

}  // namespace
}  // namespace wendril
