#pragma once

#include <QByteArray>
#include <array>
#include <atomic>
#include <memory>

#include "platform/KeyEventTap.h"

struct _XDisplay;
class QSocketNotifier;

namespace wendril {

// The session's keyboard as XInput2 raw key events of the master keyboard, selected on the
// root window over a connection of its own. Listen-only: every key still goes to the
// focused window. Key codes are translated by position (EvdevKeyCodes.h); modifier flags
// come from the modifier keys seen down and the Caps Lock state.
class X11KeyEventTap final : public KeyEventTap {
 public:
  // The display to listen to; empty means $DISPLAY.
  explicit X11KeyEventTap(QByteArray displayName = {});
  ~X11KeyEventTap() override;
  X11KeyEventTap(const X11KeyEventTap&) = delete;
  X11KeyEventTap& operator=(const X11KeyEventTap&) = delete;

  bool install(Callback callback) override;
  void uninstall() override;
  bool isEnabled() const override;
  void setEnabled(bool enabled) override;

 private:
  void loadInitialState();
  void readEvents();
  void handleRawKey(int xKeyCode, bool pressed);
  std::uint64_t currentFlags() const;

  QByteArray displayName;
  _XDisplay* display = nullptr;
  int xiOpcode = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  Callback callback;
  std::atomic<bool> enabled{false};
  std::array<bool, 256> keyIsDown{};      // by X key code
  std::array<bool, 10> modifierIsDown{};  // by virtual key code minus 54
  bool capsLockOn = false;
};

}  // namespace wendril
