/*
 * Puts each onboarding step into its visible states and renders every one to a PNG. The states
 * come from the rig's fake permissions, devices, model loading and audio, set either before a step
 * is built or while it is showing. Where a state arrives asynchronously, the test waits for it
 * before rendering, as the picture would otherwise show the previous one. The checks cover
 * reaching the state and writing the image, not what the image looks like.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "OnboardingRig.h"
#include "app/Eventually.h"
#include "onboarding/CleanupTranscriptView.h"
#include "onboarding/DoneStep.h"
#include "onboarding/KeyCap.h"
#include "onboarding/MicLevelMeter.h"
#include "onboarding/MicLevelMonitor.h"
#include "onboarding/SetupStep.h"
#include "onboarding/TryItController.h"
#include "onboarding/TryItStep.h"
#include "onboarding/WelcomeStep.h"
#include "speech/ModelManager.h"

namespace wendril {
namespace {

using test::OnboardingRig;
using test::renderToPng;

constexpr QSize windowSize(480, 620);

// Every step and state as the window shows it, into renders/ for a look.
class OnboardingRenderTest : public ::testing::Test {
 protected:
  // The step is given the window's size first, so its layout matches what the user sees. A failed
  // render is reported but does not end the test, and the remaining pictures are still made.
  void render(QWidget& step, const QString& name) {
    step.setFixedSize(windowSize);
    EXPECT_TRUE(renderToPng(step, name));
  }
  OnboardingRig rig;
};

TEST_F(OnboardingRenderTest, WelcomeAndDone) {
  WelcomeStep welcome({});
  render(welcome, "welcome");
  DoneStep done({}, QDateTime(QDate(2026, 3, 5), QTime(14, 7)));
  render(done, "done");
}

TEST_F(OnboardingRenderTest, SetupStates) {
  AppState& state = rig.appState();
  ModelManager& models = *state.modelManager;
  {
    rig.microphone = MicrophoneAuthorization::notDetermined;
    rig.accessibilityTrusted = false;
    SetupStep setup(state, models, {}, rig.services());
    // Called by hand because the step is rendered here without being shown through the window.
    setup.handleAppear();
    render(setup, "setup-waiting");
    models.setDownloadProgress(0.42);
    render(setup, "setup-downloading");
    rig.coordinator.speechLoadError =
        DomainError(QStringLiteral("Wendril.ModelHub"), 404, QStringLiteral("The model hub answered HTTP 404."));
    rig.finishSpeechLoad();
    rig.microphone = MicrophoneAuthorization::denied;
    // The permission changed after the step was built, so it has to appear again to pick up the
    // denial.
    setup.handleAppear();
    render(setup, "setup-error");
  }
  {
    rig.microphone = MicrophoneAuthorization::granted;
    rig.accessibilityTrusted = true;
    // The rig is shared by all three blocks, so the error from the first one would carry over into
    // this picture.
    rig.coordinator.speechLoadError.reset();
    SetupStep setup(state, models, {}, rig.services());
    setup.handleAppear();
    test::placeSpeechModelFiles(models.modelName());
    rig.finishSpeechLoad();
    // With no animation the bar jumps straight to its level, and the picture cannot catch it
    // halfway.
    setup.levelMeter()->animationDuration = 0;
    ASSERT_TRUE(rig.meterEngines.current()->deliver(rig.meterEngines.current()->tapBuffer(0.05f)));
    // The level arrives through the event queue. Rendering right after the delivery would show an
    // empty meter.
    ASSERT_EVENTUALLY(setup.micLevel->level() > 0.4f);
    render(setup, "setup-ready");
  }
  {
    // Granted, but the sound server lists no microphone.
    rig.devices.devices.clear();
    SetupStep setup(state, models, {}, rig.services());
    setup.handleAppear();
    render(setup, "setup-no-microphone");
  }
}

TEST_F(OnboardingRenderTest, TryItStates) {
  // The test holds the promise and so decides how long transcription lasts. It is declared before
  // the step because the override refers to it.
  QPromise<std::optional<QString>> answer;
  OnboardingServices services = rig.services();
  services.transcribeOverride = [&](std::vector<float>) {
    answer.start();
    return answer.future();
  };
  TryItStep step(rig.appState(), {}, services);
  step.setFixedSize(windowSize);
  step.show();
  ASSERT_EQ(step.status(), TryItStep::Status::waiting);
  render(step, "tryit-waiting");
  // The key badges turn red at once, so the picture shows the held state.
  for (KeyCap* key : step.findChildren<KeyCap*>()) key->animationDuration = 0;
  rig.monitors.back()->onRecordingStart();
  ASSERT_EVENTUALLY(step.status() == TryItStep::Status::recording);
  render(step, "tryit-recording");
  rig.monitors.back()->onRecordingStop();
  // The promise is started inside the override, so this shows that the recording has reached
  // transcription. Until a result is added, the step stays in that state.
  ASSERT_EVENTUALLY(answer.future().isStarted());
  ASSERT_EQ(step.status(), TryItStep::Status::transcribing);
  render(step, "tryit-transcribing");
  answer.addResult(QStringLiteral("Hello from Wendril, this is my first dictation."));
  answer.finish();
  ASSERT_EVENTUALLY(step.status() == TryItStep::Status::result);
  render(step, "tryit-result");
  step.hide();

  // A second rig keeps the failing hotkey apart from the monitors used above.
  OnboardingRig failing;
  failing.hotkeyStartSucceeds = false;
  TryItStep failed(failing.appState(), {}, failing.services());
  failed.setFixedSize(windowSize);
  failed.show();
  // The failure shows only after the scheduled work has run, and running it by hand avoids real
  // waiting.
  failing.scheduler.runAll();
  ASSERT_EQ(failed.status(), TryItStep::Status::monitorFailed);
  render(failed, "tryit-monitor-failed");
}

TEST_F(OnboardingRenderTest, CleanupTranscript) {
  CleanupTranscriptView view("You are a transcription cleanup tool.", "<TRANSCRIPT>teh cat sat</TRANSCRIPT>",
                             std::nullopt, {});
  // This matches the smallest size the view allows, so the picture shows the tightest layout.
  view.resize(700, 560);
  EXPECT_TRUE(renderToPng(view, "cleanup-transcript"));
}

}  // namespace
}  // namespace wendril
