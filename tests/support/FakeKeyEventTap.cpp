/*
 * Keeps one callback, call counters and a simulated keyboard state behind a mutex. For modifiers
 * and Caps Lock, press and release change that state first, then read the combined flags and hand
 * the event to send, which runs the callback on the calling thread. The callback is copied under
 * the lock and run outside it, so it may call back into the tap.
 */
#include "support/FakeKeyEventTap.h"

#include <QThread>

namespace wendril {

bool FakeKeyEventTap::install(Callback newCallback) {
  std::lock_guard lock(mutex);
  // Counted before the failure check, so failed attempts count too. A failed install leaves an
  // earlier callback and the enabled state as they were.
  ++installs;
  threadName = QThread::currentThread()->objectName();
  if (failInstall) return false;
  callback = std::move(newCallback);
  enabled = true;
  return true;
}

void FakeKeyEventTap::uninstall() {
  std::lock_guard lock(mutex);
  ++uninstalls;
  callback = {};
  enabled = false;
}

void FakeKeyEventTap::setEnabled(bool on) {
  std::lock_guard lock(mutex);
  if (on) ++enables;
  enabled = on;
}

bool FakeKeyEventTap::isInstalled() const {
  std::lock_guard lock(mutex);
  return bool(callback);
}

int FakeKeyEventTap::installCount() const {
  std::lock_guard lock(mutex);
  return installs;
}

int FakeKeyEventTap::uninstallCount() const {
  std::lock_guard lock(mutex);
  return uninstalls;
}

int FakeKeyEventTap::enableCount() const {
  std::lock_guard lock(mutex);
  return enables;
}

QString FakeKeyEventTap::installThreadName() const {
  std::lock_guard lock(mutex);
  return threadName;
}

void FakeKeyEventTap::send(const KeyEvent& event) {
  Callback target;
  {
    std::lock_guard lock(mutex);
    if (!enabled) return;
    target = callback;
  }
  if (target) target(event);
}

void FakeKeyEventTap::sendDisabledNotice(KeyEventType type) {
  Callback target;
  {
    std::lock_guard lock(mutex);
    enabled = false;
    target = callback;
  }
  // The notice comes even though the tap is off: that is how the owner learns of it.
  if (target) target(KeyEvent{type, 0, 0});
}

// The flags are rebuilt from the held key codes each time, so a bit that two held keys share stays
// set until both are released.
std::uint64_t FakeKeyEventTap::flags() const {
  std::lock_guard lock(mutex);
  std::uint64_t result = capsLockOn ? keyflags::alphaShift : 0;
  for (std::uint16_t code : heldModifiers) result |= modifierKeyMask(code);
  return result;
}

void FakeKeyEventTap::press(std::uint16_t keyCode) {
  if (keyCode == 57) {
    {
      std::lock_guard lock(mutex);
      capsLockOn = !capsLockOn;
    }
    // flags() takes the same non-recursive mutex, so the block above must have released it by now
    // or this would deadlock.
    send(KeyEvent{KeyEventType::flagsChanged, keyCode, flags()});
    return;
  }
  if (modifierKeyMask(keyCode) != 0) {
    {
      std::lock_guard lock(mutex);
      heldModifiers.insert(keyCode);
    }
    send(KeyEvent{KeyEventType::flagsChanged, keyCode, flags()});
    return;
  }
  send(KeyEvent{KeyEventType::keyDown, keyCode, flags()});
}

void FakeKeyEventTap::release(std::uint16_t keyCode) {
  // The Caps Lock state changes on press alone, so its release sends nothing.
  if (keyCode == 57) return;
  if (modifierKeyMask(keyCode) != 0) {
    {
      std::lock_guard lock(mutex);
      heldModifiers.erase(keyCode);
    }
    send(KeyEvent{KeyEventType::flagsChanged, keyCode, flags()});
    return;
  }
  send(KeyEvent{KeyEventType::keyUp, keyCode, flags()});
}

}  // namespace wendril
