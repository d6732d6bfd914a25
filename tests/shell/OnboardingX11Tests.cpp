/*
 * Runs the setup step's microphone meter and the onboarding window against a live audio server and
 * display. The fixture replaces the process-wide permission checks and puts the old ones back at
 * the end. Both tests hold the speech-model load before making the coordinator, so it stays
 * pending while they work.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "app/CoordinatorRig.h"
#include "app/Eventually.h"
#include "app/PermissionChecker.h"
#include "capture/AudioDeviceManager.h"
#include "onboarding/MicLevelMonitor.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/SetupStep.h"
#include "platform/linux/PulseAudioDevices.h"
#include "shell/DesktopShellWindows.h"
#include "shell/LinuxOnboardingServices.h"
#include "speech/ModelManager.h"

namespace wendril {
namespace {

// Under tests/support/with-x11.sh: a private X server and a PulseAudio server whose only
// microphone is a 440 Hz sine source.
class OnboardingX11Test : public ::testing::Test {
 protected:
  OnboardingX11Test() : saved(PermissionChecker::current()) {
    // The desktop's answer, as the app gives it: a microphone is granted when one exists.
    PermissionChecker::current().microphoneStatus = [this] {
      // Asks for the device list on each call, so the answer follows the devices present at that
      // moment.
      return AudioDeviceManager::inputDevices(devices).empty() ? MicrophoneAuthorization::denied
                                                               : MicrophoneAuthorization::granted;
    };
    PermissionChecker::current().isAccessibilityTrusted = [] { return true; };
  }
  // The microphone check captures the fixture and reads devices. Restoring in the destructor body
  // removes it before any member is destroyed.
  ~OnboardingX11Test() override { PermissionChecker::current() = saved; }

  PermissionChecks saved;
  PulseAudioDevices devices;
  test::CoordinatorRig rig;
};

TEST_F(OnboardingX11Test, TheSetupMeterHearsTheSineMicrophone) {
  if (AudioDeviceManager::inputDevices(devices).empty()) GTEST_SKIP() << "no PulseAudio microphone here";
  rig.holdSpeechLoad = true;
  AppState& state = rig.make();
  LinuxOnboardingServices services;
  SetupStep setup(state, *state.modelManager, {}, services.services());
  setup.handleAppear();
  ASSERT_TRUE(setup.micLevel->isRunning());
  // Audio arrives some time after the monitor starts, so the level is awaited, not read once.
  ASSERT_EVENTUALLY(setup.micLevel->level() > 0.0f);
  setup.handleDisappear();
  // No wait here: the level has to be back at zero as soon as handleDisappear() returns.
  EXPECT_EQ(setup.micLevel->level(), 0.0f);
  // The step's speech-model load ends while its manager lives.
  rig.finishSpeechLoad();
  // Any state but loading will do, whether the load succeeded or failed.
  ASSERT_EVENTUALLY(state.modelManager->state() != ModelManagerState::loading);
  QCoreApplication::processEvents();
}

TEST_F(OnboardingX11Test, TheFirstShowingOpensTheSetupWindowOnTheDisplay) {
  rig.holdSpeechLoad = true;
  AppState& state = rig.make();
  DesktopShellWindows windows;
  windows.showOnboarding(state, [] {});
  QWidget* window = nullptr;
  // The condition is evaluated again on each try, so the lambda searches the top-level widgets
  // afresh and window keeps the latest result.
  ASSERT_EVENTUALLY((window = [] {
                      for (QWidget* widget : QApplication::topLevelWidgets()) {
                        if (widget->isVisible() && widget->findChild<OnboardingView*>()) return widget;
                      }
                      // The cast gives both returns the type QWidget*, which the lambda's deduced
                      // return type needs.
                      return static_cast<QWidget*>(nullptr);
                    }()) != nullptr);
  EXPECT_EQ(window->windowTitle(), "Wendril");
  // The handle is null until the native window is created, and exposure comes later from the
  // display, so both are awaited.
  ASSERT_EVENTUALLY(window->windowHandle() && window->windowHandle()->isExposed());
  window->close();
  EXPECT_FALSE(window->isVisible());
  // Raising has to bring back the very window that was closed, so closing must not delete it.
  windows.raiseOnboarding();
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace wendril
