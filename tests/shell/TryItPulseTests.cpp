// The try-it step on real PulseAudio and X11 (tests/support/with-x11.sh): two microphones made
// of null sinks, a sine played into one of them, the other, silent, made the default input.
// The chord is pressed through XTest, so the step's own key listener runs for real.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cmath>

#include "app/CoordinatorRig.h"
#include "app/Eventually.h"
#include "app/PermissionChecker.h"
#include "capture/AudioDeviceManager.h"
#include "capture/AudioRecorder.h"
#include "onboarding/SetupStep.h"
#include "onboarding/TryItController.h"
#include "onboarding/TryItStep.h"
#include "platform/linux/PulseAudioDevices.h"
#include "shell/LinuxOnboardingServices.h"
#include "speech/ModelManager.h"

namespace wendril {
namespace {

using test::spinUntil;

// Presses or releases Right Super and Right Alt (the try-it chord) through XTest.
void pressChord(bool down);

// Runs pactl; its output, or nothing when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (const float sample : samples) sum += double(sample) * sample;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

class TryItPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty() || !pactl({QStringLiteral("info")})) {
      GTEST_SKIP() << "no PulseAudio server here";
    }
    // Two sinks whose monitors, remapped, are microphones; the sine goes into the first.
    for (const QString& name : {QStringLiteral("speaking"), QStringLiteral("silent")}) {
      load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=wendril_%1").arg(name)});
      load({QStringLiteral("module-remap-source"), QStringLiteral("master=wendril_%1.monitor").arg(name),
            QStringLiteral("source_name=wendril_mic_%1").arg(name),
            QStringLiteral("source_properties=device.description=Mic_%1").arg(name)});
    }
    load({QStringLiteral("module-sine"), QStringLiteral("sink=wendril_speaking"), QStringLiteral("frequency=440")});
    ASSERT_TRUE(pactl({QStringLiteral("set-default-source"), QStringLiteral("wendril_mic_silent")}));
    saved = PermissionChecker::current();
    PermissionChecker::current().microphoneStatus = [] { return MicrophoneAuthorization::granted; };
    PermissionChecker::current().isAccessibilityTrusted = [] { return true; };
    rig.holdSpeechLoad = true;
    rig.make();
  }
  void TearDown() override {
    if (rig.state) {
      rig.finishSpeechLoad();
      spinUntil([this] { return rig.state->modelManager->state() != ModelManagerState::loading; });
      PermissionChecker::current() = saved;
    }
    for (auto module = modules.rbegin(); module != modules.rend(); ++module) {
      pactl({QStringLiteral("unload-module"), *module});
    }
  }
  void load(const QStringList& arguments) {
    const std::optional<QString> index = pactl(QStringList{QStringLiteral("load-module")} + arguments);
    ASSERT_TRUE(index) << arguments.join(' ').toStdString();
    modules.append(*index);
  }

  // One try-it dictation of about half a second; the samples the transcriber was given.
  std::vector<float> dictateOnce(LinuxOnboardingServices& desktop) {
    std::vector<float> heard;
    bool transcribed = false;
    OnboardingServices services = desktop.services();
    services.transcribeOverride = [&](std::vector<float> samples) {
      heard = std::move(samples);
      transcribed = true;
      return QtFuture::makeReadyFuture(std::optional<QString>());
    };
    TryItStep step(*rig.state, {}, services);
    step.show();
    EXPECT_TRUE(spinUntil([&] { return step.controller().hotkeyMonitor() != nullptr; }));
    pressChord(true);
    EXPECT_TRUE(spinUntil([&] { return step.controller().isRecording(); }));
    // Half a second of audio, as the recorder counts it.
    AudioRecorder* recorder = step.controller().audioRecorder();
    EXPECT_TRUE(recorder && spinUntil([&] { return recorder->keepRecordingIfAtLeast(0) >= 8000; }));
    pressChord(false);
    EXPECT_TRUE(spinUntil([&] { return transcribed; }));
    step.hide();
    return heard;
  }

  test::CoordinatorRig rig;
  PermissionChecks saved;
  QStringList modules;
};

TEST_F(TryItPulseTest, RecordsTheMicrophonePickedInTheSetupStepNotTheSilentDefault) {
  LinuxOnboardingServices desktop;
  const OnboardingServices services = desktop.services();
  PulseAudioDevices& devices = static_cast<PulseAudioDevices&>(*services.audioDevices);

  // Nothing picked yet: the default input, which is silent.
  const std::vector<float> fromDefault = dictateOnce(desktop);
  ASSERT_GE(fromDefault.size(), 8000u);
  EXPECT_LT(rms(fromDefault), 0.001);

  // The setup step lists both and the user picks the one the sine plays into.
  SetupStep setup(*rig.state, *rig.state->modelManager, {}, services);
  setup.handleAppear();
  std::optional<uint32_t> speaking;
  for (const AudioInputDevice& device : setup.inputDevices) {
    if (device.uid == QStringLiteral("wendril_mic_speaking")) speaking = device.id;
  }
  ASSERT_TRUE(speaking);
  EXPECT_NE(setup.selectedDeviceID, *speaking);
  setup.selectInputDevice(*speaking);
  setup.handleDisappear();
  EXPECT_EQ(AudioDeviceManager::selectedInputDeviceID(devices, rig.state->cleanupSettingsDefaults), speaking);

  const std::vector<float> fromPick = dictateOnce(desktop);
  ASSERT_GE(fromPick.size(), 8000u);
  EXPECT_GT(rms(fromPick), 0.01);
}

}  // namespace
}  // namespace wendril

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wendril {
namespace {

void pressChord(bool down) {
  // Right Super and Right Alt under Xvfb's keymap; explicit codes, so only those two go down.
  constexpr unsigned int rightSuper = 134;
  constexpr unsigned int rightAlt = 108;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const unsigned int code : {rightSuper, rightAlt}) XTestFakeKeyEvent(display, code, down ? True : False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace wendril
