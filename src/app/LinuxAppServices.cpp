/*
 * Builds the desktop services in one constructor, each after the ones it is made from, and keeps
 * them as members. services() then lends them out through references, raw pointers and callbacks
 * that reach back into this object, while addQuitWaits() describes how a quit stops the ones with
 * work in the background. The order of the members in the header matters as much as the order
 * here: they are destroyed in reverse, so a service goes before those it points at.
 * isMicrophoneAvailable() alone keeps state of its own, two atomics shared with the input queue's
 * thread.
 */
#include "app/LinuxAppServices.h"

#include "app/QuitWaits.h"
#include "assistant/FennowChatWindowController.h"
#include "capture/AudioDeviceManager.h"
#include "capture/AudioRecorder.h"
#include "capture/FocusedElementLocator.h"
#include "capture/FrontmostWindowOCRService.h"
#include "capture/PasteTargetMonitor.h"
#include "capture/WindowCaptureService.h"
#include "core/Clock.h"
#include "input/ChordBindingStore.h"
#include "input/HotkeyMonitor.h"
#include "paste/TextPaster.h"
#include "platform/Scheduler.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/CanberraSystemSounds.h"
#include "platform/linux/HttpModelHubClient.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/MprisMediaRemote.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11CompositorWatcher.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeyEventTap.h"
#include "platform/linux/X11LeftClickMonitor.h"
#include "platform/linux/X11WindowImageCapture.h"
#include "platform/linux/X11WindowList.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "platform/linux/XdgAutostartLoginItems.h"

namespace wendril {

LinuxAppServices::LinuxAppServices(SettingsStore& settings, WhisperEngine& whisperEngine,
                                   SpeechToolkitEngine& toolkitEngine)
    : settings(settings), whisperEngine(whisperEngine), toolkitEngine(toolkitEngine) {
  // The tap comes first because the hotkey monitor is constructed on it.
  keyTap = std::make_shared<X11KeyEventTap>();
  // The three recording chords for a start; the coordinator hands over the full set.
  hotkeyMonitor = std::make_unique<HotkeyMonitor>(
      keyTap, ChordBindings{{ChordAction::pushToTalk, defaultChord(ChordAction::pushToTalk)},
                            {ChordAction::toggleToTalk, defaultChord(ChordAction::toggleToTalk)},
                            {ChordAction::fennowChat, defaultChord(ChordAction::fennowChat)}});
  chordBindingStore = std::make_unique<ChordBindingStore>(settings);
  audioDevices = std::make_unique<PulseAudioDevices>();
  audioRecorder = std::make_unique<AudioRecorder>(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  pasteboard = std::make_unique<QtPasteboard>();
  // A second pasteboard object bound to the X11 primary selection, separate from the clipboard one
  // above. The paste steps below get both.
  primarySelection = std::make_unique<QtPasteboard>(nullptr, QClipboard::Selection);
  accessibility = std::make_unique<AtSpiThread>();
  frontmost = std::make_unique<X11FrontmostApplication>();
  keyboard = std::make_unique<XTestKeyboardSynthesizer>();
  // The user pressing a chord again (the next sentence) holds the keystroke until it is let go.
  keyboard->ownChordHeld = [monitor = hotkeyMonitor.get()] {
    // Both flags come from one snapshot, and both must be set: a chord that is held but not under
    // way does not hold the keystroke back. The monitor is captured as a raw pointer, which holds
    // because `keyboard` is declared after `hotkeyMonitor` and so is destroyed before it.
    const HotkeyMonitoring::ChordKeys keys = monitor->chordKeys();
    return keys.held && keys.underWay;
  };
  // From here to the text paster each object takes references or raw pointers to earlier ones, so
  // moving a line up would dereference a null pointer.
  pasteTargetMonitor = std::make_unique<PasteTargetMonitor>(*accessibility, *frontmost);
  focusedElementLocator = std::make_unique<FocusedElementLocator>(*accessibility, *frontmost, pasteTargetMonitor.get());
  textPaster =
      std::make_unique<TextPaster>(*pasteboard, Scheduler::main(),
                                   TextPaster::defaultSteps(*focusedElementLocator, *keyboard, primarySelection.get()));
  modelHub = std::make_unique<HttpModelHubClient>(settings);
  loginItems = std::make_unique<XdgAutostartLoginItems>();
  // No member keeps this one: the permission check's lambda and the capture service share it, so
  // it lives as long as they do.
  auto windowCapture = std::make_shared<X11WindowImageCapture>();
  windowList = std::make_shared<X11WindowList>();
  textRecognizer = std::make_shared<TesseractTextRecognizer>();
  // The check and the capture go through the same capture object, and the recognizer is the one
  // addQuitWaits() cancels, so a quit also reaches a recognition begun here.
  windowOCR = std::make_unique<FrontmostWindowOCRService>(
      [windowCapture] { return windowCapture->preflightCaptureAccess(); },
      std::make_shared<WindowCaptureService>(windowList, windowCapture), textRecognizer);
  leftClickMonitor = std::make_unique<X11LeftClickMonitor>();
  mediaRemote = std::make_unique<MprisMediaRemote>();
  systemSounds = std::make_unique<CanberraSystemSounds>();
  compositorWatcher = std::make_unique<X11CompositorWatcher>();
  chatWindow = std::make_unique<FennowChatWindowController>(*pasteboard, Clock::system());
  // The chat window gets a raw pointer, so the watcher must exist by now. It also outlives the
  // window, being declared before it.
  chatWindow->setCompositorWatcher(compositorWatcher.get());
  inputQuestions = std::make_unique<SerialQueue>(QStringLiteral("Wendril Input Questions"));
}

// Defined here because the header only forward-declares most of the members' types, and a
// unique_ptr needs the complete type to delete what it holds.
LinuxAppServices::~LinuxAppServices() {
  // The key tap's thread must end before the monitor and the tap go.
  if (hotkeyMonitor) hotkeyMonitor->stop();
}

// Each entry pairs a name with a call that asks for the stop and a wait bounded by a deadline. The
// lambdas hold raw pointers, so this object must stay alive until the waits have run.
void LinuxAppServices::addQuitWaits(QuitWaits& waits) {
  AtSpiThread* atspi = accessibility.get();
  waits.add({QStringLiteral("the accessibility thread"), [atspi] { atspi->stop(); },
             [atspi](QuitWaits::Deadline deadline) { return atspi->waitForStop(deadline); }});
  // `board` is captured by value, which gives each entry its own pointer. A capture by reference
  // would dangle once the loop moves on.
  for (QtPasteboard* board : {pasteboard.get(), primarySelection.get()}) {
    waits.add(
        {board == pasteboard.get() ? QStringLiteral("a clipboard read") : QStringLiteral("a primary selection read"),
         [board] { board->stopReads(); },
         [board](QuitWaits::Deadline deadline) { return board->waitForReads(deadline); }});
  }
  // Once the last dictation is pasted: nothing is owed any more, and the clipboard stays as plain
  // contents for a clipboard manager to take over when Qt goes down.
  TextPaster* paster = textPaster.get();
  // The handover does its work in the stop call, so its wait has nothing left to wait for and
  // answers true at once.
  waits.add({QStringLiteral("the clipboard handover"), [paster] { paster->handOverAtQuit(); },
             [](QuitWaits::Deadline) { return true; }});
  // A sound server that does not answer holds the recorder's engine thread for its time-outs.
  AudioRecorder* recorder = audioRecorder.get();
  waits.add({QStringLiteral("the sound server"), [recorder] { recorder->abandonWaits(); },
             [recorder](QuitWaits::Deadline deadline) { return recorder->waitUntilIdle(deadline); }});
  TesseractTextRecognizer* recognizer = textRecognizer.get();
  waits.add({QStringLiteral("text recognition"), [recognizer] { recognizer->cancel(); },
             [recognizer](QuitWaits::Deadline deadline) { return recognizer->waitUntilIdle(deadline); }});
}

bool LinuxAppServices::isMicrophoneAvailable() {
  // exchange() returns the old value, so only the caller that turns the flag from false to true
  // queues a question. Calls made while one is pending add none, and a stalled server cannot pile
  // them up.
  if (!inputsAsked.exchange(true)) {
    inputQuestions->async([this] {
      // The answer is stored before the flag is cleared, so whoever queues the next question
      // already sees this one's result.
      inputsAvailable = !AudioDeviceManager::inputDevices(*audioDevices).empty();
      inputsAsked = false;
    });
  }
  // This is the last known answer, not the one just asked for. With no microphone plugged in, the
  // first call will usually still say true, and a call after the list came back empty says false.
  return inputsAvailable;
}

AppServices LinuxAppServices::services() {
  // Each call makes a new struct around the same services, so the result must not outlive this
  // object. Designated initializers have to follow the order in which AppServices declares its
  // fields.
  return AppServices{
      .hotkeyMonitor = *hotkeyMonitor,
      .chordBindingStore = *chordBindingStore,
      .audioRecorder = *audioRecorder,
      .textPaster = *textPaster,
      .pasteTargetMonitor = *pasteTargetMonitor,
      .whisperEngine = whisperEngine,
      .speechToolkitEngine = toolkitEngine,
      .modelHub = *modelHub,
      .loginItems = *loginItems,
      .cleanupModel = nullptr,
      // X11 lets any client listen to the keyboard: there is nothing to grant or ask.
      .inputMonitoringChecker = [] { return true; },
      .inputMonitoringPrompter = [] {},
      .selectedInputDeviceIDProvider =
          [this] { return AudioDeviceManager::selectedInputDeviceID(*audioDevices, this->settings); },
      .inputDeviceNames =
          [this] {
            // The list is read afresh at each call and on the caller's own thread, unlike in
            // isMicrophoneAvailable(), so this can wait on a slow sound server. Two devices with
            // the same name give two entries, and no devices give an empty list.
            QStringList names;
            for (const AudioInputDevice& device : AudioDeviceManager::inputDevices(*audioDevices)) {
              names.append(device.name);
            }
            return names;
          },
      .resetAudioRecorder = {},
      .showSettingsWindow = {},
      .showCopyHistoryWindow = {},
      .modelLoadOverride = {},
      .frontmostWindowOCRService = windowOCR.get(),
      .pasteboard = pasteboard.get(),
      .mediaRemote = mediaRemote.get(),
      .systemSounds = systemSounds.get(),
      .chatAssistant = {.frontmostApplication = frontmost.get(),
                        .windowList = windowList.get(),
                        .leftClickMonitor = leftClickMonitor.get(),
                        .makeAudioRecorder =
                            [] {
                              // Each call makes a new recorder that the caller owns, so the chat
                              // does not record through `audioRecorder`.
                              return std::make_unique<AudioRecorder>(PulseAudioEngine::factory(),
                                                                     LibSampleRateConverter::factory());
                            },
                        .windowController = chatWindow.get()},
      .focusedElementLocator = focusedElementLocator.get(),
      .compositorWatcher = compositorWatcher.get(),
  };
}

}  // namespace wendril
