#pragma once

#include <QFuture>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "input/ChordAction.h"
#include "platform/AudioEngine.h"

namespace wendril {

class AudioDevices;
class AudioRecorder;
class HotkeyMonitoring;
class Scheduler;
class ScreenRecordingPermissionController;

// What the first-run window needs of the desktop beyond the coordinator's services: it runs
// before the coordinator starts, with a meter, a recorder and a key listener of its own.
struct OnboardingServices {
  // The microphones offered by the setup step's picker.
  AudioDevices* audioDevices = nullptr;
  // The system's default input device; absent when it cannot be read.
  std::function<std::optional<uint32_t>()> defaultInputDeviceID;
  // Fresh engines for the level meter.
  AudioEngineFactory meterEngineFactory;
  // A recorder for the try-it step; the step points it at the microphone the user chose.
  std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;
  // A key listener for the try-it step's chord.
  std::function<std::unique_ptr<HotkeyMonitoring>(const ChordBindings&)> hotkeyMonitorFactory;
  // The screen-capture grant; absent: the default controller.
  std::function<std::unique_ptr<ScreenRecordingPermissionController>()> makeScreenRecordingPermission;
  // Replaces the shared transcriber in the try-it step (tests); absent: the coordinator's.
  std::function<QFuture<std::optional<QString>>(std::vector<float>)> transcribeOverride;
  // Where the try-it step's delays run; absent: the main thread's event loop.
  Scheduler* scheduler = nullptr;
  std::chrono::milliseconds permissionPollInterval{2000};
};

}  // namespace wendril
