#pragma once

#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <memory>

#include "FakeCleanupModel.h"
#include "FakeHotkeyMonitor.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/PermissionChecker.h"
#include "capture/AudioRecorder.h"
#include "capture/PasteTargetMonitor.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "input/ChordBindingStore.h"
#include "paste/TextPaster.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAudioConverter.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeLoginItems.h"
#include "support/FakeModelHubClient.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"

namespace wendril::test {

// The microphone and accessibility granted while it lives; the checks before it come back after.
class GrantedPermissions {
 public:
  GrantedPermissions() {
    PermissionChecker::current().microphoneStatus = [] { return MicrophoneAuthorization::granted; };
    PermissionChecker::current().isAccessibilityTrusted = [] { return true; };
  }
  ~GrantedPermissions() { PermissionChecker::current() = saved; }
  GrantedPermissions(const GrantedPermissions&) = delete;
  GrantedPermissions& operator=(const GrantedPermissions&) = delete;

 private:
  const PermissionChecks saved = PermissionChecker::current();
};

// Every service the coordinator is built over, as doubles, and the coordinator itself.
// The speech model "loads" through the manager's load override with the outcome the test
// sets (`speechLoadError`), or stays loading until `finishSpeechLoad`.
class CoordinatorRig {
 public:
  // `audioEngines` and `audioConverters`, when given, replace the fake audio engine and converter
  // (to record from a real microphone).
  explicit CoordinatorRig(SettingsStore* store = nullptr, AudioEngineFactory audioEngines = {},
                          AudioConverterFactory audioConverters = {})
      : settingsStore(store ? store : &settings),
        audioRecorder(audioEngines ? std::move(audioEngines) : engines.factory(),
                      audioConverters ? std::move(audioConverters) : converters.factory()) {
    qputenv("WENDRIL_DATA_DIR", dataDir.path().toUtf8());
  }

  AppServices services() {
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
        .cleanupModel = &cleanupModel,
        .inputMonitoringChecker = [this] { return inputMonitoringGranted; },
        .inputMonitoringPrompter = [this] { ++inputMonitoringPrompts; },
        .selectedInputDeviceIDProvider = [this] { return selectedDevice; },
        .inputDeviceNames = [this] { return microphones; },
        .resetAudioRecorder = [this] { ++audioResets; },
        .showSettingsWindow = [this] { ++settingsWindowShows; },
        .showCopyHistoryWindow = [this] { ++copyHistoryShows; },
        .modelLoadOverride = [this](const SpeechModelDescriptor& row) { return loadSpeech(row); },
    };
  }

  // The recorder as a dictation's rows want it: the fake microphone at 16 kHz mono, no pause
  // between its tries, nothing printed.
  void quietInstantRecorder() {
    engines.inputFormat = AudioFormat{16000, 1, AudioCommonFormat::float32, true};
    audioRecorder.sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
    audioRecorder.printLine = [](const QString&) {};
  }

  AppState& make() {
    state = std::make_unique<AppState>(*settingsStore, secrets, debugLog, services());
    return *state;
  }

  QStringList logLines() const {
    QStringList lines;
    for (const DebugLogEntry& entry : debugLog.entries()) lines.append(entry.message);
    return lines;
  }

  void finishSpeechLoad() {
    if (!pendingLoad) return;
    auto promise = std::move(pendingLoad);
    if (speechLoadError) {
      promise->addResult(Result<void>(*speechLoadError));
    } else {
      promise->addResult(Result<void>());
    }
    promise->finish();
  }

  QTemporaryDir dataDir;
  InMemorySettingsStore settings;
  SettingsStore* settingsStore;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dataDir.filePath(QStringLiteral("debug-log.json"))};

  FakeHotkeyMonitor hotkeyMonitor;
  ChordBindingStore chordBindingStore{*settingsStore};
  FakeAudioEngineFactory engines;
  FakeAudioConverterFactory converters;
  AudioRecorder audioRecorder{engines.factory(), converters.factory()};
  FakePasteboard pasteboard;
  FakeScheduler scheduler;
  // The focused window takes pastes only when `pasteTargetAccepts`, with `pasteKeystroke`; the
  // decision comes on the rig's scheduler, and the keystroke goes out unless `keystrokePosts`
  // is false or a window holds the keyboard. The window reads the text right after the keystroke
  // unless `targetReads` is false.
  bool pasteTargetAccepts = false;
  // The focused element is a password field.
  bool passwordField = false;
  TextPaster::Keystroke pasteKeystroke = TextPaster::Keystroke::controlV;
  bool keystrokePosts = true;
  bool keyboardHeld = false;
  bool targetReads = true;
  static constexpr quint64 focusedClient = 1;
  QStringList targetGot;  // what the focused window's pastes got
  int keystrokes = 0;
  TextPaster textPaster{pasteboard, scheduler, pasteSteps()};
  FakeAccessibility accessibility;
  FakeFrontmostApplication frontmost;
  PasteTargetMonitor pasteTargetMonitor{accessibility, frontmost};
  FakeWhisperEngine whisperEngine;
  FakeSpeechToolkitEngine toolkitEngine;
  FakeModelHubClient hub;
  FakeLoginItems loginItems;
  FakeCleanupModel cleanupModel;

  bool inputMonitoringGranted = true;
  int inputMonitoringPrompts = 0;
  std::optional<std::uint32_t> selectedDevice;
  // The microphones the desktop lists.
  QStringList microphones{QStringLiteral("Built-in Audio")};
  int audioResets = 0;
  int settingsWindowShows = 0;
  int copyHistoryShows = 0;

  // The outcome of the next speech-model load; `holdSpeechLoad` keeps it loading.
  std::optional<DomainError> speechLoadError;
  bool holdSpeechLoad = false;
  QStringList loadedModelNames;

  std::unique_ptr<AppState> state;

 private:
  TextPaster::Steps pasteSteps() {
    TextPaster::Steps steps;
    pasteboard.focused = focusedClient;
    steps.decide = [this](std::function<void(TextPaster::Decision)> done) {
      scheduler.schedule(
          0, [this, done] { done(TextPaster::Decision{pasteTargetAccepts, pasteKeystroke, {}, passwordField}); });
    };
    steps.preparePasteKeystroke = [this](TextPaster::Keystroke) -> std::optional<TextPaster::PasteKeystrokePoster> {
      return [this](std::function<void(TextPaster::KeystrokeResult)> done) {
        if (keyboardHeld) return done(TextPaster::KeystrokeResult::keyboardHeld);
        if (keystrokePosts) ++keystrokes;
        done(keystrokePosts ? TextPaster::KeystrokeResult::posted : TextPaster::KeystrokeResult::notPosted);
        if (keystrokePosts && targetReads)
          scheduler.schedule(0.01,
                             [this] { targetGot.append(pasteboard.simulateRead(focusedClient).value_or(QString())); });
      };
    };
    return steps;
  }

  QFuture<Result<void>> loadSpeech(const SpeechModelDescriptor& row) {
    loadedModelNames.append(row.name);
    pendingLoad = std::make_shared<QPromise<Result<void>>>();
    pendingLoad->start();
    QFuture<Result<void>> future = pendingLoad->future();
    if (!holdSpeechLoad) finishSpeechLoad();
    return future;
  }

  std::shared_ptr<QPromise<Result<void>>> pendingLoad;
};

}  // namespace wendril::test
