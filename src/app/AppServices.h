#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "assistant/ChatAssistantServices.h"
#include "speech/ModelManager.h"

namespace wendril {

class AudioRecorder;
class ChordBindingStore;
class CleanupModelLifecycle;
class CompositorWatcher;
class FocusedElementLocator;
class FrontmostWindowOCRService;
class HotkeyMonitoring;
class LlamaChat;
class LoginItems;
class MediaRemote;
class ModelHubClient;
class Pasteboard;
class PasteTargetMonitor;
class Scheduler;
class SpeakerIdentityEngine;
class SpeechToolkitEngine;
class StreamingSpeechEngine;
class SystemSounds;
class TextPaster;
class WhisperEngine;

// What the application hands the coordinator: the services it builds over the platform and
// the platform questions it answers. Every reference must outlive the coordinator.
struct AppServices {
  HotkeyMonitoring& hotkeyMonitor;
  ChordBindingStore& chordBindingStore;
  AudioRecorder& audioRecorder;
  TextPaster& textPaster;
  // The one paste-target monitor of the process.
  PasteTargetMonitor& pasteTargetMonitor;
  WhisperEngine& whisperEngine;
  SpeechToolkitEngine& speechToolkitEngine;
  ModelHubClient& modelHub;
  LoginItems& loginItems;
  // The local cleanup model; absent when this build has no local model engine.
  CleanupModelLifecycle* cleanupModel = nullptr;
  // The chat engine and model hub the coordinator's cleanup engine runs and downloads its
  // models with; without a chat engine there is no local cleanup model. A given
  // `cleanupModel` still stands in for the engine's own lifecycle.
  LlamaChat* llamaChat = nullptr;
  ModelHubClient* cleanupModelHub = nullptr;

  // True when global key events may be listened to.
  std::function<bool()> inputMonitoringChecker;
  // Asks the desktop for global key events.
  std::function<void()> inputMonitoringPrompter;
  // The input device chosen in the settings, absent for the system default.
  std::function<std::optional<std::uint32_t>()> selectedInputDeviceIDProvider;
  // The names of the microphones the desktop lists now; absent: start-up does not ask.
  std::function<QStringList()> inputDeviceNames;
  // Rebuilds the dictation recorder's audio engine; absent: the recorder's own reset.
  std::function<void()> resetAudioRecorder;
  // Opens the settings window at its first section.
  std::function<void()> showSettingsWindow;
  // Opens the copy history with every entry.
  std::function<void()> showCopyHistoryWindow;
  // Replaces the speech engines' loading (tests); absent in the application.
  ModelManager::ModelLoadOverride modelLoadOverride;
  // The streaming recognisers and the diarizer of the speech-toolkit models; absent: those
  // models stream through the chunked session and record without speaker filtering.
  StreamingSpeechEngine* streamingSpeechEngine = nullptr;
  // Voice activity and voice prints for the lab's speaker tagging; absent (or without a
  // streaming engine): lab reruns tag no speakers.
  SpeakerIdentityEngine* speakerIdentityEngine = nullptr;
  // Reads the frontmost window for the cleanup's window context; absent: no window context.
  FrontmostWindowOCRService* frontmostWindowOCRService = nullptr;
  // The desktop's clipboard, which the copy history watches; absent: no copy history.
  Pasteboard* pasteboard = nullptr;
  // The desktop's media players and sound theme; absent: no media pause, no sounds.
  MediaRemote* mediaRemote = nullptr;
  SystemSounds* systemSounds = nullptr;
  // The chat chord's recording: window context, clicks and a recorder of its own.
  ChatAssistantServices chatAssistant = {};
  // Reads the pasted field again after a paste, for post-paste learning; absent: learning
  // finds no field to read.
  const FocusedElementLocator* focusedElementLocator = nullptr;
  // Where post-paste learning's polls wait; absent: the main event loop.
  Scheduler* postPasteLearningScheduler = nullptr;
  // Whether a compositing manager runs, for the pill's look; absent: none runs.
  CompositorWatcher* compositorWatcher = nullptr;
};

}  // namespace wendril
