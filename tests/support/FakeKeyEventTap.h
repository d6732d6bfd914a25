#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/KeyEventTap.h"

namespace wendril {

// A key tap that tests drive: it records how it was installed and delivers the events the
// test feeds it synchronously, on the test's thread, through the installed callback.
// `press`/`release` behave like a keyboard: modifiers arrive as flagsChanged with the flags
// of the keys held, other keys as keyDown/keyUp carrying those flags; Caps Lock toggles.
class FakeKeyEventTap final : public KeyEventTap {
 public:
  bool install(Callback callback) override;
  void uninstall() override;
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool on) override;

  // Makes the next installs fail, as when the keyboard may not be listened to.
  std::atomic<bool> failInstall{false};

  bool isInstalled() const;
  int installCount() const;
  int uninstallCount() const;
  int enableCount() const;
  // The object name of the thread that last installed the tap.
  QString installThreadName() const;

  // Delivers one raw event as given (nothing when not installed or disabled).
  void send(const KeyEvent& event);
  void press(std::uint16_t keyCode);
  void release(std::uint16_t keyCode);
  // The system's notice that it turned the tap off.
  void sendDisabledNotice(KeyEventType type = KeyEventType::tapDisabledByTimeout);
  // The flags of the modifier keys held and the Caps Lock state.
  std::uint64_t flags() const;

 private:
  mutable std::mutex mutex;
  Callback callback;
  std::atomic<bool> enabled{false};
  int installs = 0;
  int uninstalls = 0;
  int enables = 0;
  QString threadName;
  std::set<std::uint16_t> heldModifiers;
  bool capsLockOn = false;
};

}  // namespace wendril
