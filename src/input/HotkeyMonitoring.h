#pragma once

#include <cstdint>
#include <functional>

#include "core/DebugLog.h"
#include "input/ChordAction.h"

namespace wendril {

// The global chord listener as its owner sees it. The owner sets the callbacks and the
// logger before `start`; the callbacks run off the main thread, one event at a time.
class HotkeyMonitoring {
 public:
  using Callback = std::function<void()>;
  // Why the chords are paused; each is lifted on its own, and the chords match again once none holds.
  enum class SuspendReason {
    shortcutRecorder,  // a new shortcut is being recorded
    handOver,          // another app takes the data folder over: only one reacts to a chord
  };
  // The chord keys as the monitor last saw them.
  struct ChordKeys {
    std::uint64_t changes = 0;  // counts every press and release of a key of some chord
    bool held = false;          // whether one is down now
    bool underWay = false;      // whether the keys down make up a chord, or one's action is still on
  };

  virtual ~HotkeyMonitoring() = default;

  Callback onRecordingStart;    // push-to-talk or toggle starts and its own start callback is unset
  Callback onRecordingStop;     // push-to-talk or toggle stops and its own stop callback is unset
  Callback onRecordingRestart;  // a push-to-talk recording becomes a toggle recording
  Callback onPushToTalkStart;
  Callback onPushToTalkStop;
  Callback onToggleToTalkStart;
  Callback onToggleToTalkStop;
  Callback onFennowChatStart;
  Callback onFennowChatStop;
  Callback onCopyHistoryOpen;
  DebugLogger debugLogger;

  // Replaces the chords in force and forgets the held keys.
  virtual void updateBindings(const ChordBindings& bindings) = 0;
  // Pauses matching for `reason` (or lifts that reason's pause; another may still hold).
  virtual void setSuspended(bool suspended, SuspendReason reason) = 0;
  // Turns the key listener back on if it was found turned off.
  virtual void ensureEventTapEnabled() = 0;
  // Starts listening; true when listening afterwards (already or now).
  virtual bool start() = 0;
  // Stops listening; safe when not started.
  virtual void stop() = 0;
  // The chord keys now (none for a monitor that tracks no keys); any thread.
  virtual ChordKeys chordKeys() const { return {}; }
};

}  // namespace wendril
