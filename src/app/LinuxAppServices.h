#pragma once

#include <atomic>
#include <memory>

#include "app/AppServices.h"
#include "core/DebugLog.h"
#include "core/SerialQueue.h"

namespace wendril {

class AtSpiThread;
class CanberraSystemSounds;
class FennowChatWindowController;
class FrontmostWindowOCRService;
class FocusedElementLocator;
class HotkeyMonitor;
class HttpModelHubClient;
class MprisMediaRemote;
class PulseAudioDevices;
class QtPasteboard;
class QuitWaits;
class TesseractTextRecognizer;
class SettingsStore;
class X11FrontmostApplication;
class X11KeyEventTap;
class X11LeftClickMonitor;
class X11WindowList;
class X11CompositorWatcher;
class XTestKeyboardSynthesizer;
class XdgAutostartLoginItems;

// The coordinator's services on the Linux desktop: keys from X11, the microphone through
// PulseAudio, paste through the clipboard and the primary selection, AT-SPI (on its own
// thread) and XTest, models from the public hub, the
// autostart entry, the frontmost window's text through X11 capture and Tesseract, media players
// over MPRIS, sounds through libcanberra and the chat panel. The speech engines are handed in. Everything lives
// as long as this object.
class LinuxAppServices {
 public:
  LinuxAppServices(SettingsStore& settings, WhisperEngine& whisperEngine, SpeechToolkitEngine& toolkitEngine);
  ~LinuxAppServices();
  LinuxAppServices(const LinuxAppServices&) = delete;
  LinuxAppServices& operator=(const LinuxAppServices&) = delete;

  // The services for the coordinator, with the desktop's answers to its platform questions.
  AppServices services();

  // Whether any microphone can be recorded from, as the last list of inputs said (yes until one
  // came). Answers at once: the list is asked for afresh on a thread of its own, since it may
  // wait on a stalled sound server.
  bool isMicrophoneAvailable();

  // The threads of these services that a quit stops and waits for.
  void addQuitWaits(QuitWaits& waits);

  SettingsStore& settings;
  WhisperEngine& whisperEngine;
  SpeechToolkitEngine& toolkitEngine;
  std::shared_ptr<X11KeyEventTap> keyTap;
  std::unique_ptr<HotkeyMonitor> hotkeyMonitor;
  std::unique_ptr<ChordBindingStore> chordBindingStore;
  std::unique_ptr<PulseAudioDevices> audioDevices;
  std::unique_ptr<AudioRecorder> audioRecorder;
  std::unique_ptr<QtPasteboard> pasteboard;
  std::unique_ptr<QtPasteboard> primarySelection;
  std::unique_ptr<AtSpiThread> accessibility;
  std::unique_ptr<X11FrontmostApplication> frontmost;
  std::unique_ptr<XTestKeyboardSynthesizer> keyboard;
  std::unique_ptr<PasteTargetMonitor> pasteTargetMonitor;
  std::unique_ptr<FocusedElementLocator> focusedElementLocator;
  std::unique_ptr<TextPaster> textPaster;
  std::unique_ptr<HttpModelHubClient> modelHub;
  std::unique_ptr<XdgAutostartLoginItems> loginItems;
  std::shared_ptr<TesseractTextRecognizer> textRecognizer;
  std::unique_ptr<FrontmostWindowOCRService> windowOCR;
  std::unique_ptr<MprisMediaRemote> mediaRemote;
  std::unique_ptr<CanberraSystemSounds> systemSounds;
  std::shared_ptr<X11WindowList> windowList;
  std::unique_ptr<X11LeftClickMonitor> leftClickMonitor;
  std::unique_ptr<X11CompositorWatcher> compositorWatcher;
  std::unique_ptr<FennowChatWindowController> chatWindow;

 private:
  // Last: gone before the devices it asks, waiting only for a question the server bounds.
  std::unique_ptr<SerialQueue> inputQuestions;
  std::atomic<bool> inputsAvailable{true};
  std::atomic<bool> inputsAsked{false};
};

}  // namespace wendril
