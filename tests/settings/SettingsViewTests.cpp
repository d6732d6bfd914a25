/*
 * Tests the settings view: what it reads when shown, how it polls for missing grants, and what it
 * stores or resets when a microphone or launch at login is changed. Each test prepares the rig,
 * builds the view with makeView() and shows it; hiding and showing it again makes it read afresh.
 * The device list is read on another thread, so tests spin until it arrives, while grants and
 * login state can be checked right after show(). One test puts a stalling device list in between
 * to prove that the main thread stays free.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "SettingsRig.h"
#include "capture/AudioDeviceManager.h"
#include "settings/GeneralSection.h"
#include "settings/SettingsDictationTestController.h"
#include "settings/SettingsSidebarRow.h"
#include "settings/SettingsView.h"
#include "support/Await.h"
#include "support/HeldClock.h"

using namespace wendril;
using namespace wendril::test;

namespace {

class SettingsViewTest : public ::testing::Test {
 protected:
  // Makes the app state only if the test has not, so a test can prepare it first, for example by
  // loading a model.
  SettingsView& makeView(SettingsSection section = SettingsSection::general) {
    if (!rig.state) rig.make();
    view = std::make_unique<SettingsView>(rig.environment(), section);
    return *view;
  }

  // Outlives the view, which is declared after it and uses the rig's members through the
  // environment.
  SettingsRig rig;
  std::unique_ptr<SettingsView> view;
};

}  // namespace

TEST_F(SettingsViewTest, AppearingReadsDevicesGrantsAndLoginStateButStoresNothing) {
  // No choice is stored in this test, so the default is what the view has to fall back on.
  rig.devices.defaultInput = 9;
  rig.loginItems.registered = true;
  SettingsView& settings = makeView();
  settings.show();

  // The inputs are read off the main thread.
  ASSERT_TRUE(spinUntil([&] { return settings.inputDevices.size() == 2u; }));
  EXPECT_EQ(settings.inputDevices[0].name, QStringLiteral("Desk Mic"));
  // No device chosen yet: the system's default input is shown selected.
  EXPECT_EQ(settings.selectedDeviceID, 9u);
  EXPECT_TRUE(settings.launchAtLogin);
  EXPECT_TRUE(settings.hasAccessibilityPermission);
  EXPECT_TRUE(settings.hasInputMonitoringPermission);
  // Opening the window changes nothing by itself.
  EXPECT_FALSE(rig.settings.contains(AudioDeviceManager::selectedInputDeviceUIDKey));
  EXPECT_EQ(rig.audioResets, 0);
  auto* general = qobject_cast<QWidget*>(settings.currentPage());
  ASSERT_NE(general, nullptr);
  auto* picker = static_cast<GeneralSection*>(general)->microphonePicker;
  EXPECT_EQ(picker->currentText(), QStringLiteral("Built-in Audio Analog Stereo"));
}

TEST_F(SettingsViewTest, TheStoredChoiceWinsAndAnUnknownDeviceShowsNoSelection) {
  rig.devices.defaultInput = 9;
  // The stored uid belongs to device 7, so the expected selection differs from the default of 9
  // and shows which of the two won.
  rig.settings.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, QStringLiteral("alsa_input.usb-desk"));
  SettingsView& settings = makeView();
  settings.show();
  EXPECT_TRUE(spinUntil([&] { return settings.selectedDeviceID == 7u; }));

  // With the stored choice and the default both gone nothing can be selected. The view learns of
  // it only by being hidden and shown again.
  rig.settings.remove(AudioDeviceManager::selectedInputDeviceUIDKey);
  rig.devices.defaultInput.reset();
  settings.hide();
  settings.show();
  EXPECT_TRUE(spinUntil([&] { return settings.selectedDeviceID == 0u; }));
  auto* general = static_cast<GeneralSection*>(settings.currentPage());
  // An id of 0 stands for no device, and a combo box index of -1 leaves the picker without a
  // current entry.
  EXPECT_EQ(general->microphonePicker->currentIndex(), -1);
}

namespace {

// The device list of a sound server that has stopped answering: every read waits until the
// test lets it go, or for as long as the connection waits for an answer.
class StalledAudioDevices final : public AudioDevices {
 public:
  // Passes each read on to the given list after the wait. That list is only referenced and must
  // outlive this object.
  explicit StalledAudioDevices(AudioDevices& answers) : answers(answers) {}

  std::optional<std::vector<uint32_t>> deviceIDs() override {
    stall();
    return answers.deviceIDs();
  }
  std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t deviceID) override {
    stall();
    return answers.inputStreamChannels(deviceID);
  }
  std::optional<QString> stringProperty(uint32_t deviceID, AudioDeviceProperty property) override {
    stall();
    return answers.stringProperty(deviceID, property);
  }
  std::optional<uint32_t> defaultInputDeviceID() override {
    stall();
    return answers.defaultInputDeviceID();
  }

  // Lets all waiting reads go, and later ones pass without a wait, as the flag is not set again.
  void resume() {
    {
      // The flag changes under the mutex, so a reader cannot miss it between testing it and going
      // to sleep. The lock ends before the wake-up, so that woken readers can take it.
      std::lock_guard lock(mutex);
      stalled = false;
    }
    wake.notify_all();
  }
  // Whether no read has had its answer yet.
  bool unanswered() {
    // The count is raised on the reading thread and asked for on the main one, hence the lock.
    std::lock_guard lock(mutex);
    return answered == 0;
  }

 private:
  // Holds a read until resume(), or for two seconds at most, so a read ends even if nobody
  // resumes. The wait gives up the mutex while it sleeps; otherwise unanswered() and resume()
  // would block behind it.
  void stall() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(2), [this] { return !stalled; });
    // Counted after the wait, so a read that is still held leaves the count at zero.
    ++answered;
  }

  AudioDevices& answers;
  std::mutex mutex;
  std::condition_variable wake;
  bool stalled = true;
  int answered = 0;
};

}  // namespace

TEST_F(SettingsViewTest, OpeningWhileTheSoundServerStallsLeavesTheWindowAnsweringAndListsTheInputsLater) {
  rig.devices.defaultInput = 9;
  rig.make();
  StalledAudioDevices stalled(rig.devices);
  SettingsEnvironment environment = rig.environment();
  // The same environment with only the device list exchanged: the members are passed in their
  // order, with the stalled list in third place.
  view = std::make_unique<SettingsView>(
      SettingsEnvironment{environment.appState, environment.defaults, stalled, environment.makeAudioEngine,
                          environment.makeAudioConverter, environment.screenRecordingPreflight,
                          environment.inputMonitoringGrantExists},
      SettingsSection::general);
  // Laying the window out takes what it takes on a loaded machine; it must not take the stall.
  view->show();
  // The event-loop probe: how long the main thread is held before it takes its next event (held,
  // not waited: on a busy machine it also waits for a CPU).
  const auto asked = heldClock();
  // Negative means that the event has not run yet; the spin below waits for this to change.
  qint64 answeredAfterMs = -1;
  bool readStillWaiting = false;
  QTimer::singleShot(0, view.get(), [&] {
    // Held at zero or above, since a negative result would look like an event that has not run.
    answeredAfterMs =
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(heldClock() - asked).count());
    // Taken inside the event itself. Had show() read the devices on the main thread, a read would
    // have been answered by now and this would be false, however quick the event was.
    readStillWaiting = stalled.unanswered();
  });
  ASSERT_TRUE(spinUntil([&] { return answeredAfterMs >= 0; }));
  // Far below the two seconds that a single held read can take, so waiting for one on the main
  // thread would exceed it.
  EXPECT_LT(answeredAfterMs, 100);
  EXPECT_TRUE(readStillWaiting) << "the main thread answered only once the server did";

  stalled.resume();
  ASSERT_TRUE(spinUntil([&] { return view->inputDevices.size() == 2u; }));
  EXPECT_EQ(view->selectedDeviceID, 9u);
  auto* general = static_cast<GeneralSection*>(view->currentPage());
  EXPECT_EQ(general->microphonePicker->currentText(), QStringLiteral("Built-in Audio Analog Stereo"));
}

TEST_F(SettingsViewTest, PollsTheGrantsWhileOneIsMissingAndStopsOnceBothAreSeen) {
  rig.inputMonitoringGranted = false;
  SettingsView& settings = makeView();
  // Checks the normal interval before the test shortens it.
  EXPECT_EQ(settings.permissionPollInterval, std::chrono::milliseconds(2000));
  // Every turn of the event loop is a tick here.
  settings.permissionPollInterval = std::chrono::milliseconds(0);
  int checks = 0;
  // Replaced before show(), so the count includes the view's first reading; accessibility is
  // granted in the rig, which leaves this grant as the only one missing.
  settings.appState.inputMonitoringChecker = [&] {
    ++checks;
    return rig.inputMonitoringGranted;
  };
  settings.show();
  EXPECT_FALSE(settings.hasInputMonitoringPermission);
  ASSERT_NE(settings.permissionPollTimer, nullptr);
  EXPECT_TRUE(settings.permissionPollTimer->isActive());

  // Ticks that still see the grant missing keep polling.
  const int before = checks;
  // Two further checks can only come from the timer, as nothing else here causes a reading.
  ASSERT_TRUE(spinUntil([&] { return checks >= before + 2; }));
  EXPECT_NE(settings.permissionPollTimer, nullptr);
  rig.inputMonitoringGranted = true;
  // The timer is removed, not merely stopped, once both grants are seen, so a null pointer is the
  // sign that polling has ended.
  ASSERT_TRUE(spinUntil([&] { return settings.permissionPollTimer == nullptr; }));
  EXPECT_TRUE(settings.hasInputMonitoringPermission);
}

TEST_F(SettingsViewTest, NoPollWithBothGrantsAndNoneAfterTheWindowIsHidden) {
  SettingsView& settings = makeView();
  settings.show();
  EXPECT_EQ(settings.permissionPollTimer, nullptr);

  // Changing the flag alone tells the view nothing; showing it again makes it read the grant and
  // start to poll.
  rig.accessibilityGranted = false;
  settings.hide();
  settings.show();
  ASSERT_NE(settings.permissionPollTimer, nullptr);
  settings.hide();
  EXPECT_EQ(settings.permissionPollTimer, nullptr);
  // Becoming active again re-reads the grants but starts no poll.
  settings.show();
  // Ends the poll that show() has just started, so that a timer found after the activation could
  // only come from the activation.
  settings.stopPermissionPolling();
  settings.handleAppActivation();
  EXPECT_FALSE(settings.hasAccessibilityPermission);
  EXPECT_EQ(settings.permissionPollTimer, nullptr);
}

TEST_F(SettingsViewTest, HidingTheWindowStopsATestDictationThatStillRecords) {
  rig.make();
  // The test dictation does not record without a ready speech model, so one is loaded first; the
  // rig's load succeeds at once.
  awaitTask(rig.state->loadSpeechModel(rig.state->speechModel()));
  SettingsView& settings = makeView();
  settings.show();
  settings.dictationTestController->start();
  ASSERT_TRUE(settings.dictationTestController->isRecording);
  // Hiding works like a stop, not a cancel: what was recorded still goes on to transcription.
  settings.hide();
  EXPECT_FALSE(settings.dictationTestController->isRecording);
  EXPECT_TRUE(settings.dictationTestController->isTranscribing);
  // Lets the transcription end before the view and the rig are torn down.
  ASSERT_TRUE(spinUntil([&] { return !settings.dictationTestController->isTranscribing; }));
}

TEST_F(SettingsViewTest, PickingAMicrophoneStoresItAndRebindsTheRecorderButNotDuringADictation) {
  SettingsView& settings = makeView();
  settings.show();
  // The picker has its entries only once the devices have been read, and indexes 0 and 1 mean
  // nothing before that.
  ASSERT_TRUE(spinUntil([&] { return !settings.readingInputs(); }));
  auto* picker = static_cast<GeneralSection*>(settings.currentPage())->microphonePicker;
  picker->setCurrentIndex(0);
  // QComboBox emits activated only for a choice by the user, not for setCurrentIndex(), so the
  // test sends it itself.
  emit picker->activated(0);
  EXPECT_EQ(rig.settings.stringValue(AudioDeviceManager::selectedInputDeviceUIDKey),
            QStringLiteral("alsa_input.usb-desk"));
  EXPECT_EQ(rig.audioResets, 1);
  EXPECT_TRUE(rig.logLines().contains(QStringLiteral("Audio engine reset for device change.")));

  // During a dictation the choice is stored at once and applied when the recording ends.
  rig.state->setIsRecording(true);
  emit picker->activated(1);
  EXPECT_EQ(rig.settings.stringValue(AudioDeviceManager::selectedInputDeviceUIDKey),
            QStringLiteral("alsa_input.pci-builtin"));
  // Still 1: the new choice is stored, but the reset waits, as it would hit the recorder in the
  // middle of a dictation.
  EXPECT_EQ(rig.audioResets, 1);
  rig.state->setIsRecording(false);
  EXPECT_EQ(rig.audioResets, 2);
  // A second recording without a new choice must not reset again, so the waiting reset is used up
  // by the first one that ends: the count goes 1, 2 and stays at 2.
  rig.state->setIsRecording(true);
  rig.state->setIsRecording(false);
  EXPECT_EQ(rig.audioResets, 2);
}

TEST_F(SettingsViewTest, ADeviceWithoutAUidKeepsTheStoredChoiceButStillRebinds) {
  rig.settings.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, QStringLiteral("alsa_input.usb-desk"));
  // Device 11 has an input channel and a name but an empty uid, so there is nothing to store it
  // by.
  rig.devices.devices.push_back({11, std::vector<uint32_t>{1}, QString(), QStringLiteral("Nameless")});
  SettingsView& settings = makeView();
  settings.show();
  // Called directly with the id, so the test need not wait for the device list or go through the
  // picker.
  settings.inputDeviceChanged(11);
  EXPECT_EQ(rig.settings.stringValue(AudioDeviceManager::selectedInputDeviceUIDKey),
            QStringLiteral("alsa_input.usb-desk"));
  EXPECT_EQ(rig.audioResets, 1);
}

TEST_F(SettingsViewTest, LaunchAtLoginFollowsTheSystemAndARefusalTurnsTheToggleBackAndIsLogged) {
  SettingsView& settings = makeView();
  settings.show();
  EXPECT_FALSE(settings.launchAtLogin);
  // Changed outside the app: read again when the section is shown.
  rig.loginItems.registered = true;
  settings.hide();
  settings.show();
  EXPECT_TRUE(settings.launchAtLogin);

  auto* general = static_cast<GeneralSection*>(settings.currentPage());
  // The toggle is on at this point, so the first click turns it off and the second, below, tries
  // to turn it on.
  general->launchAtLoginToggle->click();
  EXPECT_FALSE(settings.launchAtLogin);
  EXPECT_EQ(rig.loginItems.unregistrations, 1);
  EXPECT_FALSE(rig.loginItems.registered);

  rig.loginItems.fail = true;
  general->launchAtLoginToggle->click();
  // The attempt was made and counted, yet both the view's value and the checkbox must return to
  // off, since the system refused.
  EXPECT_EQ(rig.loginItems.registrations, 1);
  EXPECT_FALSE(settings.launchAtLogin);
  EXPECT_FALSE(general->launchAtLoginToggle->isChecked());
  EXPECT_TRUE(rig.logLines().contains(QStringLiteral("Could not turn on launch at login: refused")));
}

TEST_F(SettingsViewTest, EverySectionIsOfferedWithItsSidebarRow) {
  SettingsView& settings = makeView(SettingsSection::models);
  const auto& all = allSettingsSections();
  // Compares whole lists, so a missing section fails and so does one out of order.
  EXPECT_EQ(settings.availableSections(), std::vector<SettingsSection>(all.begin(), all.end()));
  EXPECT_EQ(settings.selectedSection, SettingsSection::models);
  for (const SettingsSection section : all)
    EXPECT_NE(settings.sidebarRow(section), nullptr) << rawValue(section).toStdString();
}
