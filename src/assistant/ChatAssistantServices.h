#pragma once

#include <functional>
#include <memory>

namespace wendril {

class AudioRecorder;
class FennowChatWindowControlling;
class FrontmostApplication;
class LeftClickMonitor;
class Scheduler;
class WindowList;

// The desktop pieces the chat assistant needs beyond the dictation's; each may be absent.
struct ChatAssistantServices {
  // The window the user works in, and its title and application name.
  FrontmostApplication* frontmostApplication = nullptr;
  WindowList* windowList = nullptr;
  // Left clicks anywhere; absent: only the window in front at the start is captured.
  LeftClickMonitor* leftClickMonitor = nullptr;
  // Where the look after a click is scheduled; absent: the main event loop.
  Scheduler* scheduler = nullptr;
  // A microphone recorder of the chat recording's own; absent: the chat chord cannot record.
  std::function<std::unique_ptr<AudioRecorder>()> makeAudioRecorder;
  // The chat panel; absent (in tests): a stand-in that writes what it would show to the log.
  FennowChatWindowControlling* windowController = nullptr;
};

}  // namespace wendril
