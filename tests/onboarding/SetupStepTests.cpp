#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "OnboardingRig.h"
#include "app/Eventually.h"
#include "onboarding/MicLevelMeter.h"
#include "onboarding/MicLevelMonitor.h"
#include "onboarding/OnboardingModelRow.h"
#include "onboarding/OnboardingModelSummary.h"
#include "onboarding/SetupModelsBlock.h"
#include "onboarding/SetupRow.h"
#include "onboarding/SetupStep.h"
#include "platform/EngineFailure.h"
#include "settings/ScreenRecordingPermissionController.h"
#include "speech/ModelManager.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::OnboardingRig;

QString actionTitle(const SetupRow* row) {
  const auto* button = qobject_cast<const QPushButton*>(row->action());
  return button && !row->isComplete() ? button->text() : QString();
}

class SetupStepTest : public ::testing::Test {
 protected:
  SetupStep& make() {
    AppState& state = rig.appState();
    step = std::make_unique<SetupStep>(
        state, *state.modelManager, [this] { ++continues; }, rig.services());
    return *step;
  }
  ModelManager& models() { return *rig.appState().modelManager; }

  OnboardingRig rig;
  std::unique_ptr<SetupStep> step;
  int continues = 0;
};

TEST_F(SetupStepTest, ContinueShowsOnlyWithMicrophoneAccessibilityAndTheSpeechModelReady) {
  struct Example {
    MicrophoneAuthorization microphone;
    bool accessibility;
    bool modelReady;
    bool canContinue;
  };
  const std::vector<Example> examples = {
      {MicrophoneAuthorization::granted, true, true, true},
      {MicrophoneAuthorization::granted, true, false, false},
      {MicrophoneAuthorization::granted, false, true, false},
      {MicrophoneAuthorization::denied, true, true, false},
      {MicrophoneAuthorization::notDetermined, true, true, false},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(::testing::Message() << int(example.microphone) << example.accessibility << example.modelReady);
    OnboardingRig local;
    local.microphone = example.microphone;
    local.accessibilityTrusted = example.accessibility;
    AppState& state = local.appState();
    SetupStep setup(state, *state.modelManager, {}, local.services());
    setup.handleAppear();
    if (example.modelReady) local.finishSpeechLoad();
    EXPECT_EQ(setup.canContinue(), example.canContinue);
    EXPECT_EQ(setup.continueButton()->parentWidget()->isVisibleTo(&setup), example.canContinue);
  }
}

TEST_F(SetupStepTest, AppearingStartsTheSpeechModelLoadOnceAndTheMeterOnTheGrantedMicrophone) {
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_TRUE(setup.modelLoadStarted);
  EXPECT_EQ(models().state(), ModelManagerState::loading);
  EXPECT_EQ(rig.coordinator.loadedModelNames.size(), 1);
  EXPECT_TRUE(setup.micLevel->isRunning());
  EXPECT_TRUE(setup.deviceBox()->isVisibleTo(&setup));

  setup.handleDisappear();
  EXPECT_FALSE(setup.micLevel->isRunning());
  EXPECT_EQ(setup.permissionTimer, nullptr);
  setup.handleAppear();
  EXPECT_EQ(rig.coordinator.loadedModelNames.size(), 1);

  rig.finishSpeechLoad();
  ASSERT_EQ(models().state(), ModelManagerState::ready);
  setup.continueButton()->click();
  EXPECT_EQ(continues, 1);
  EXPECT_EQ(setup.permissionTimer, nullptr);
}

TEST_F(SetupStepTest, ThePickerStartsOnTheStoredMicrophoneElseTheDefaultAndAChoiceIsStored) {
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_EQ(setup.selectedDeviceID, 9u);
  EXPECT_TRUE(setup.devicePicker()->parentWidget()->isVisibleTo(&setup));
  EXPECT_EQ(setup.devicePicker()->currentText(), "Built-in");

  const int enginesBefore = rig.meterEngines.enginesMade();
  setup.devicePicker()->activated(setup.devicePicker()->findData(7u));
  EXPECT_EQ(rig.appState().cleanupSettingsDefaults.stringValue("selectedInputDeviceUID"), "alsa_input.usb");
  // The meter starts again, on the chosen microphone.
  EXPECT_EQ(rig.meterEngines.enginesMade(), enginesBefore + 1);
  EXPECT_TRUE(rig.meterEngines.events().contains("setCurrentDevice 7"));
  EXPECT_TRUE(setup.micLevel->isRunning());

  SetupStep again(rig.appState(), models(), {}, rig.services());
  again.handleAppear();
  EXPECT_EQ(again.selectedDeviceID, 7u);
  EXPECT_EQ(again.devicePicker()->currentText(), "USB Mic");
}

TEST_F(SetupStepTest, ADeviceWithoutUidIsNotStoredButTheMeterStillRestarts) {
  rig.devices.devices.push_back({11, std::vector<uint32_t>{1}, QString(), QStringLiteral("Nameless")});
  SetupStep& setup = make();
  setup.handleAppear();
  const int enginesBefore = rig.meterEngines.enginesMade();
  setup.selectInputDevice(11);
  EXPECT_FALSE(rig.appState().cleanupSettingsDefaults.contains("selectedInputDeviceUID"));
  EXPECT_EQ(rig.meterEngines.enginesMade(), enginesBefore + 1);
}

TEST_F(SetupStepTest, WithOneMicrophoneOnlyTheMeterShows) {
  rig.devices.devices.resize(1);
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_TRUE(setup.levelMeter()->isVisibleTo(&setup));
  EXPECT_FALSE(setup.devicePicker()->parentWidget()->isVisibleTo(&setup));
}

TEST_F(SetupStepTest, WithNoMicrophoneTheRowSaysSoUntilThePollFindsOne) {
  const auto listed = rig.devices.devices;
  rig.devices.devices.clear();
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_FALSE(setup.microphoneRow()->isComplete());
  EXPECT_FALSE(setup.microphoneRow()->checkMark()->isVisibleTo(&setup));
  EXPECT_EQ(setup.microphoneRow()->subtitle(), SetupStep::noMicrophoneSubtitle);
  EXPECT_TRUE(setup.microphoneRow()->subtitleIsProblem());
  EXPECT_FALSE(setup.deviceBox()->isVisibleTo(&setup));
  EXPECT_FALSE(setup.micLevel->isRunning());
  // Everything else is granted, yet the poll goes on looking for a microphone.
  setup.pollPermissions();
  ASSERT_NE(setup.permissionTimer, nullptr);

  rig.devices.devices = listed;
  setup.pollPermissions();
  EXPECT_TRUE(setup.microphoneRow()->isComplete());
  EXPECT_EQ(setup.microphoneRow()->subtitle(), SetupStep::microphoneSubtitle);
  EXPECT_FALSE(setup.microphoneRow()->subtitleIsProblem());
  EXPECT_TRUE(setup.deviceBox()->isVisibleTo(&setup));
  EXPECT_TRUE(setup.micLevel->isRunning());
  EXPECT_EQ(setup.permissionTimer, nullptr);
}

TEST_F(SetupStepTest, MicrophoneGrantAnswersTurnIntoTheMeterOrOpenSettings) {
  rig.microphone = MicrophoneAuthorization::notDetermined;
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_EQ(actionTitle(setup.microphoneRow()), "Grant");
  EXPECT_FALSE(setup.deviceBox()->isVisibleTo(&setup));

  rig.microphoneAnswer = false;
  test::awaitTask(setup.requestMicrophoneAccess());
  EXPECT_EQ(rig.microphoneRequests, 1);
  EXPECT_TRUE(setup.micDenied);
  EXPECT_EQ(actionTitle(setup.microphoneRow()), "Open Settings");
  qobject_cast<QPushButton*>(setup.microphoneRow()->action())->click();
  EXPECT_EQ(rig.microphoneSettingsOpened, 1);

  rig.microphone = MicrophoneAuthorization::notDetermined;
  rig.microphoneAnswer = true;
  test::awaitTask(setup.requestMicrophoneAccess());
  EXPECT_TRUE(setup.micGranted);
  EXPECT_TRUE(setup.microphoneRow()->isComplete());
  EXPECT_TRUE(setup.deviceBox()->isVisibleTo(&setup));
  EXPECT_TRUE(setup.micLevel->isRunning());
}

TEST_F(SetupStepTest, ThePollSeesAccessibilityAndAMicrophoneGrantGivenAfterARefusal) {
  rig.microphone = MicrophoneAuthorization::denied;
  rig.accessibilityTrusted = false;
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_EQ(actionTitle(setup.accessibilityRow()), "Grant");
  qobject_cast<QPushButton*>(setup.accessibilityRow()->action())->click();
  EXPECT_EQ(rig.accessibilityRequests, 1);
  ASSERT_NE(setup.permissionTimer, nullptr);
  EXPECT_EQ(setup.permissionTimer->interval(), 2000);

  rig.accessibilityTrusted = true;
  setup.pollPermissions();
  EXPECT_TRUE(setup.accessibilityRow()->isComplete());
  // Still polling: the microphone is missing.
  EXPECT_NE(setup.permissionTimer, nullptr);

  rig.accessibilityTrusted = false;
  rig.microphone = MicrophoneAuthorization::granted;
  setup.pollPermissions();
  EXPECT_TRUE(setup.accessibilityGranted);
  EXPECT_TRUE(setup.micGranted);
  EXPECT_FALSE(setup.micDenied);
  EXPECT_TRUE(setup.micLevel->isRunning());
  EXPECT_EQ(setup.permissionTimer, nullptr);
}

TEST_F(SetupStepTest, TheScreenRowIsCompleteOnThisDesktopAndEnableNeverRelaunches) {
  SetupStep& setup = make();
  setup.handleAppear();
  EXPECT_TRUE(setup.screenRecordingRow()->isComplete());
  EXPECT_FALSE(setup.screenRecordingNote()->isVisibleTo(&setup));
  setup.enableScreenRecording();
  EXPECT_TRUE(setup.screenRecordingPermission->isGranted());
}

TEST_F(SetupStepTest, AMissingScreenGrantOffersEnableAndKeepsThePollRunning) {
  bool screenGranted = false;
  int requests = 0;
  OnboardingServices services = rig.services();
  services.makeScreenRecordingPermission = [&] {
    return std::make_unique<ScreenRecordingPermissionController>([&] { return screenGranted; }, [&] { ++requests; });
  };
  AppState& state = rig.appState();
  SetupStep setup(state, *state.modelManager, {}, services);
  setup.handleAppear();
  EXPECT_EQ(actionTitle(setup.screenRecordingRow()), "Enable");
  EXPECT_TRUE(setup.screenRecordingNote()->isVisibleTo(&setup));
  setup.pollPermissions();
  EXPECT_NE(setup.permissionTimer, nullptr);
  qobject_cast<QPushButton*>(setup.screenRecordingRow()->action())->click();
  EXPECT_EQ(requests, 1);
  screenGranted = true;
  setup.pollPermissions();
  EXPECT_TRUE(setup.screenRecordingRow()->isComplete());
  EXPECT_EQ(setup.permissionTimer, nullptr);
}

TEST_F(SetupStepTest, TheModelsRowFollowsTheSpeechModelFromDownloadToReady) {
  SetupStep& setup = make();
  EXPECT_EQ(setup.modelsBlock()->row()->subtitle(), "Waiting to download model");
  EXPECT_EQ(setup.modelsBlock()->row()->action(), nullptr);
  setup.handleAppear();
  SetupModelsBlock* block = setup.modelsBlock();
  const QString title = SpeechModelDescriptor::descriptor(models().modelName())->displayTitle();
  EXPECT_EQ(block->row()->subtitle(), "Preparing " + title + "...");
  EXPECT_NE(qobject_cast<QWidget*>(block->row()->action()), nullptr);
  models().setDownloadProgress(0.427);
  EXPECT_EQ(block->row()->subtitle(), "Downloading " + title + " (42%)...");
  auto* speech = block->summary()->findChildren<OnboardingModelRow*>().value(0);
  ASSERT_NE(speech, nullptr);
  EXPECT_EQ(speech->statusText(), "Downloading 42%");

  test::placeSpeechModelFiles(models().modelName());
  rig.finishSpeechLoad();
  EXPECT_TRUE(block->row()->isComplete());
  EXPECT_EQ(block->row()->subtitle(), "Ready");
  speech = block->summary()->findChildren<OnboardingModelRow*>().value(0);
  EXPECT_EQ(speech->statusText(), "Ready");
}

TEST_F(SetupStepTest, FailuresAreWordedForPeopleFromTheirErrorAndRetryLoadsAgain) {
  rig.coordinator.speechLoadError =
      DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                  QStringLiteral("The model hub answered HTTP 404 for csukuangfj/sherpa-onnx-whisper-small.en."));
  SetupStep& setup = make();
  setup.handleAppear();
  rig.finishSpeechLoad();
  ASSERT_EQ(models().state(), ModelManagerState::error);
  SetupModelsBlock* block = setup.modelsBlock();
  EXPECT_EQ(block->row()->subtitle(),
            "Could not download Whisper small.en: the model server answered 404 (not found).");
  EXPECT_TRUE(block->row()->subtitleIsProblem());
  EXPECT_EQ(actionTitle(block->row()), "Retry");

  test::placeSpeechModelFiles(models().modelName());
  rig.coordinator.speechLoadError = DomainError(
      QStringLiteral("Wendril.EngineHost"), 5, QStringLiteral("ENOENT /models/encoder.onnx"),
      std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, "/models/encoder.onnx")));
  qobject_cast<QPushButton*>(block->row()->action())->click();
  EXPECT_EQ(models().state(), ModelManagerState::loading);
  EXPECT_EQ(actionTitle(block->row()), QString());
  EXPECT_NE(block->row()->action(), nullptr);
  EXPECT_FALSE(block->row()->subtitleIsProblem());
  rig.finishSpeechLoad();
  EXPECT_EQ(block->row()->subtitle(), "Could not load Whisper small.en: its file is damaged.");
  EXPECT_EQ(rig.coordinator.loadedModelNames.size(), 2);
}

TEST(OnboardingModelSummaryTest, ShowsTheSelectedCleanupModelElseOneOnTheDevice) {
  const auto cleanup = [](const char* file, bool selected, RuntimeModelStatus status) {
    return RuntimeModelRow{QStringLiteral("cleanup-") + file, QString::fromLatin1(file), "~1 GB", selected, status};
  };
  const RuntimeModelRow speech{"openai_whisper-small.en", "Whisper small.en (accuracy)", "~466 MB", true,
                               RuntimeModelStatus::notLoaded()};
  const RuntimeModelRow otherSpeech{"openai_whisper-tiny.en", "Whisper tiny.en (speed)", "~75 MB", false,
                                    RuntimeModelStatus::loaded()};
  const QList<RuntimeModelRow> selectedAbsent = {otherSpeech, speech, cleanup("a", false, RuntimeModelStatus::loaded()),
                                                 cleanup("b", true, RuntimeModelStatus::notLoaded()),
                                                 cleanup("c", false, RuntimeModelStatus::loaded())};
  EXPECT_EQ(OnboardingModelSummary::speechModelRow(selectedAbsent)->id, speech.id);
  EXPECT_EQ(OnboardingModelSummary::cleanupModelRow(selectedAbsent)->id, "cleanup-b");

  // No built-in model selected (the user's own file): the first on the device, else the first.
  const QList<RuntimeModelRow> customSelected = {speech, cleanup("a", false, RuntimeModelStatus::notLoaded()),
                                                 cleanup("b", false, RuntimeModelStatus::downloading(0.1)),
                                                 cleanup("c", false, RuntimeModelStatus::loaded())};
  EXPECT_EQ(OnboardingModelSummary::cleanupModelRow(customSelected)->id, "cleanup-b");
  const QList<RuntimeModelRow> nothingPresent = {speech, cleanup("a", false, RuntimeModelStatus::notLoaded()),
                                                 cleanup("b", false, RuntimeModelStatus::notLoaded())};
  EXPECT_EQ(OnboardingModelSummary::cleanupModelRow(nothingPresent)->id, "cleanup-a");
  EXPECT_EQ(OnboardingModelSummary::cleanupModelRow({speech}), std::nullopt);
  EXPECT_EQ(OnboardingModelSummary::speechModelRow({otherSpeech}), std::nullopt);
}

TEST(OnboardingModelRowTest, StatusTextByState) {
  const std::vector<std::pair<RuntimeModelStatus, QString>> examples = {
      {RuntimeModelStatus::notLoaded(), "~466 MB"},
      {RuntimeModelStatus::loading(), "Loading..."},
      {RuntimeModelStatus::loaded(), "Ready"},
      {RuntimeModelStatus::downloading(std::nullopt), "Preparing..."},
      {RuntimeModelStatus::downloading(0.999), "Downloading 99%"},
  };
  for (const auto& [status, text] : examples) {
    EXPECT_EQ(OnboardingModelRow::statusText("~466 MB", status), text);
  }
}

}  // namespace
}  // namespace wendril
