#pragma once

#include <functional>

#include "platform/AudioConverter.h"
#include "platform/AudioEngine.h"

namespace wendril {

class AppState;
class AudioDevices;
class SettingsStore;

// What the settings window works with besides the coordinator. Every reference must outlive
// the window.
struct SettingsEnvironment {
  AppState& appState;
  // The standard settings store, where the microphone choice lives.
  SettingsStore& defaults;
  AudioDevices& audioDevices;
  // The test dictation records with recorders of its own, made from these.
  AudioEngineFactory makeAudioEngine;
  AudioConverterFactory makeAudioConverter;
  // Whether the frontmost window may be captured, asked without a prompt.
  std::function<bool()> screenRecordingPreflight;
  // Whether the desktop asks the user before an app may listen to global keys. X11 does not:
  // the General page then shows no row for that grant.
  bool inputMonitoringGrantExists = false;
};

}  // namespace wendril
