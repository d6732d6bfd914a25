/*
 * Builds an AppState over fakes and hands out the environment that the settings window needs. A
 * test constructs the rig, changes settings or flags as it likes, calls make() and then
 * environment(). The callbacks capture the rig and read its flags when called, so a grant can
 * change under an open window, while counters record what was asked for. The rig also replaces the
 * process-wide permission checks and puts them back when it is destroyed.
 */
#pragma once

#include <QFuture>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/PermissionChecker.h"
#include "capture/AudioRecorder.h"
#include "capture/PasteTargetMonitor.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "input/ChordBindingStore.h"
#include "input/HotkeyMonitoring.h"
#include "paste/TextPaster.h"
#include "settings/SettingsEnvironment.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAudioConverter.h"
#include "support/FakeAudioDevices.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeLoginItems.h"
#include "support/FakeModelHubClient.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"

namespace wendril::test {

// Remembers every suspension change and binding update the settings ask for.
class SuspensionRecordingHotkeyMonitor final : public HotkeyMonitoring {
 public:
  // Keeps only the latest bindings, while suspensions below keeps each change in order, without
  // its reason.
  void updateBindings(const ChordBindings& bindings) override { lastBindings = bindings; }
  void setSuspended(bool suspended, SuspendReason) override { suspensions.push_back(suspended); }
  void ensureEventTapEnabled() override {}
  bool start() override { return true; }
  void stop() override {}

  std::vector<bool> suspensions;
  ChordBindings lastBindings;
};

// The coordinator over doubles, with the settings window's own services: a device list, the
// test dictation's engines, the grants the window reads and launch at login.
class SettingsRig {
 public:
  SettingsRig() {
    // Comes before any AppState exists, so that data files go to the temporary folder from the
    // start. The variable holds for the whole process.
    qputenv("WENDRIL_DATA_DIR", dataDir.path().toUtf8());
    // A copy, taken before the two callbacks are replaced, so that the destructor can restore what
    // was there.
    savedChecks = PermissionChecker::current();
    PermissionChecker::current().isAccessibilityTrusted = [this] { return accessibilityGranted; };
    PermissionChecker::current().requestAccessibility = [this] { ++accessibilityRequests; };
    // Ids 7 and 9, with their uids and names, are what the tests look for.
    devices.devices = {
        FakeAudioDevices::microphone(7, QStringLiteral("alsa_input.usb-desk"), QStringLiteral("Desk Mic")),
        FakeAudioDevices::microphone(9, QStringLiteral("alsa_input.pci-builtin"),
                                     QStringLiteral("Built-in Audio Analog Stereo"))};
  }
  ~SettingsRig() {
    // The state goes first, while the checks it may use still point at this rig. Restoring them
    // afterwards leaves no callback behind that captures a destroyed rig.
    state.reset();
    PermissionChecker::current() = savedChecks;
  }

  AppServices services() {
    // Model loads finish at once with success, so no test waits for an engine. Here the provider
    // names no input device, and the two window callbacks are left empty.
    return AppServices{
        .hotkeyMonitor = hotkeyMonitor,
        .chordBindingStore = chordBindingStore,
        .audioRecorder = audioRecorder,
        .textPaster = textPaster,
        .pasteTargetMonitor = pasteTargetMonitor,
        .whisperEngine = whisperEngine,
        .speechToolkitEngine = toolkitEngine,
        .modelHub = hub,
        .loginItems = loginItems,
        .inputMonitoringChecker = [this] { return inputMonitoringGranted; },
        .inputMonitoringPrompter = [this] { ++inputMonitoringPrompts; },
        .selectedInputDeviceIDProvider = [this] { return std::optional<std::uint32_t>(); },
        .inputDeviceNames = {},
        .resetAudioRecorder = [this] { ++audioResets; },
        .showSettingsWindow = {},
        .showCopyHistoryWindow = {},
        .modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); },
    };
  }

  // Values that the state reads while it is built must be put into settings beforehand. A second
  // call replaces the state, and references to the former one are then dead.
  AppState& make() {
    state = std::make_unique<AppState>(settings, secrets, debugLog, services());
    return *state;
  }

  // Needs make() first, since the state is dereferenced. The audio factories are the test
  // dictation's own, not those of the app's recorder.
  SettingsEnvironment environment() {
    return SettingsEnvironment{
        .appState = *state,
        .defaults = settings,
        .audioDevices = devices,
        .makeAudioEngine = testEngines.factory(),
        .makeAudioConverter = testConverters.factory(),
        .screenRecordingPreflight = [] { return true; },
        .inputMonitoringGrantExists = inputMonitoringGrantExists,
    };
  }

  QStringList logLines() const {
    QStringList lines;
    for (const DebugLogEntry& entry : debugLog.entries()) lines.append(entry.message);
    return lines;
  }

  // First member, so that it is destroyed last: the debug log below takes its file path from this
  // folder.
  QTemporaryDir dataDir;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dataDir.filePath(QStringLiteral("debug-log.json"))};

  SuspensionRecordingHotkeyMonitor hotkeyMonitor;
  ChordBindingStore chordBindingStore{settings};
  FakeAudioEngineFactory engines;
  FakeAudioConverterFactory converters;
  // Built from the two factories above it, so they have to stay declared earlier; the paster and
  // the target monitor depend on their fakes in the same way.
  AudioRecorder audioRecorder{engines.factory(), converters.factory()};
  FakePasteboard pasteboard;
  FakeScheduler scheduler;
  TextPaster textPaster{pasteboard, scheduler, TextPaster::Steps{}};
  FakeAccessibility accessibility;
  FakeFrontmostApplication frontmost;
  PasteTargetMonitor pasteTargetMonitor{accessibility, frontmost};
  FakeWhisperEngine whisperEngine;
  FakeSpeechToolkitEngine toolkitEngine;
  FakeModelHubClient hub;
  FakeLoginItems loginItems;
  FakeAudioDevices devices;
  // The test dictation's recorders record through these.
  FakeAudioEngineFactory testEngines;
  FakeAudioConverterFactory testConverters;

  bool accessibilityGranted = true;
  // A desktop that asks before an app may listen to global keys, as the General page's
  // second permission row stands for; X11 is not one.
  bool inputMonitoringGrantExists = true;
  bool inputMonitoringGranted = true;
  // These counters only grow, so a test compares them with the number of requests since the rig
  // was built.
  int accessibilityRequests = 0;
  int inputMonitoringPrompts = 0;
  int audioResets = 0;

  std::unique_ptr<AppState> state;

 private:
  PermissionChecks savedChecks;
};

}  // namespace wendril::test
