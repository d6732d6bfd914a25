#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/CoordinatorRig.h"
#include "app/PermissionChecker.h"
#include "capture/AudioRecorder.h"
#include "input/HotkeyMonitoring.h"
#include "onboarding/OnboardingServices.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeAudioConverter.h"
#include "support/FakeAudioDevices.h"
#include "support/FakeAudioEngine.h"
#include "support/FakeScheduler.h"

namespace wendril::test {

// What happened to one key listener, kept after the listener itself is gone.
struct HotkeyMonitorRecord {
  bool startSucceeds = true;
  int startCalls = 0;
  bool started = false;
  bool alive = true;
  ChordBindings bindings;
};

// A key listener whose starts succeed as its record says.
class RecordedHotkeyMonitor final : public HotkeyMonitoring {
 public:
  RecordedHotkeyMonitor(std::shared_ptr<HotkeyMonitorRecord> record, const ChordBindings& bindings)
      : record(std::move(record)) {
    this->record->bindings = bindings;
  }
  ~RecordedHotkeyMonitor() override { record->alive = false; }
  void updateBindings(const ChordBindings& bindings) override { record->bindings = bindings; }
  void setSuspended(bool, SuspendReason) override {}
  void ensureEventTapEnabled() override {}
  bool start() override {
    ++record->startCalls;
    record->started = record->startSucceeds;
    return record->started;
  }
  void stop() override { record->started = false; }

  std::shared_ptr<HotkeyMonitorRecord> record;
};

// A coordinator over doubles, the first-run window's own desktop pieces as doubles, and the
// grants the test sets (the shared permission record is put back afterwards).
class OnboardingRig {
 public:
  OnboardingRig() : savedChecks(PermissionChecker::current()) {
    PermissionChecks& checks = PermissionChecker::current();
    checks.isAccessibilityTrusted = [this] { return accessibilityTrusted; };
    checks.requestAccessibility = [this] { ++accessibilityRequests; };
    checks.microphoneStatus = [this] { return microphone; };
    checks.requestMicrophone = [this]() -> QCoro::Task<bool> {
      ++microphoneRequests;
      microphone = microphoneAnswer ? MicrophoneAuthorization::granted : MicrophoneAuthorization::denied;
      co_return microphoneAnswer;
    };
    checks.openAccessibilitySettings = [] {};
    checks.openMicrophoneSettings = [this] { ++microphoneSettingsOpened; };
    coordinator.holdSpeechLoad = true;
    devices.devices = {FakeAudioDevices::microphone(7, QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic")),
                       FakeAudioDevices::microphone(9, QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in"))};
  }
  ~OnboardingRig() {
    // A speech-model load still waiting must end while its manager lives.
    if (coordinator.state && coordinator.state->modelManager->state() == ModelManagerState::loading) {
      bool settled = false;
      QObject::connect(coordinator.state->modelManager.get(), &ModelManager::loadSettled,
                       [&settled] { settled = true; });
      coordinator.speechLoadError.reset();
      coordinator.finishSpeechLoad();
      spinUntil([&settled] { return settled; }, 5000);
      // Requests that waited for the load resume from the event loop.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
    }
    PermissionChecker::current() = savedChecks;
  }

  AppState& appState() {
    if (!coordinator.state) coordinator.make();
    return *coordinator.state;
  }

  // Ends the speech-model load under way and waits until the manager has taken the outcome.
  void finishSpeechLoad() {
    coordinator.finishSpeechLoad();
    spinUntil([this] { return appState().modelManager->state() != ModelManagerState::loading; }, 5000);
  }

  OnboardingServices services() {
    OnboardingServices result;
    result.audioDevices = &devices;
    result.defaultInputDeviceID = [this] { return defaultDevice; };
    result.meterEngineFactory = meterEngines.factory();
    result.makeRecorder = [this] {
      return std::make_unique<AudioRecorder>(recorderEngines.factory(), converters.factory());
    };
    result.hotkeyMonitorFactory = [this](const ChordBindings& bindings) -> std::unique_ptr<HotkeyMonitoring> {
      auto record = std::make_shared<HotkeyMonitorRecord>();
      record->startSucceeds = hotkeyStartSucceeds;
      monitorRecords.push_back(record);
      auto monitor = std::make_unique<RecordedHotkeyMonitor>(record, bindings);
      monitors.push_back(monitor.get());
      return monitor;
    };
    result.scheduler = &scheduler;
    return result;
  }

  CoordinatorRig coordinator;
  FakeAudioDevices devices;
  std::optional<uint32_t> defaultDevice = 9;
  FakeAudioEngineFactory meterEngines;
  FakeAudioEngineFactory recorderEngines;
  FakeAudioConverterFactory converters;
  FakeScheduler scheduler;
  bool hotkeyStartSucceeds = true;
  // Every listener made, in order; a pointer is valid while its record says it is alive.
  std::vector<RecordedHotkeyMonitor*> monitors;
  std::vector<std::shared_ptr<HotkeyMonitorRecord>> monitorRecords;

  bool accessibilityTrusted = true;
  MicrophoneAuthorization microphone = MicrophoneAuthorization::granted;
  bool microphoneAnswer = true;
  int accessibilityRequests = 0;
  int microphoneRequests = 0;
  int microphoneSettingsOpened = 0;

 private:
  PermissionChecks savedChecks;
};

// Puts every file of a speech model in place, as a finished download would.
inline void placeSpeechModelFiles(const QString& name) {
  const SpeechModelDescriptor entry = *SpeechModelDescriptor::descriptor(name);
  const QString folder = SpeechModelStore::filesFolder(entry);
  const QStringList files = SpeechModelStore::source(entry)->files;
  for (const QString& file : files) {
    const QString path = folder + QLatin1Char('/') + file;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write("data");
  }
}

// Renders a widget to renders/<name>.png under the test's working folder.
inline bool renderToPng(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  QDir().mkpath(folder);
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  const QPixmap picture = widget.grab();
  return picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace wendril::test
