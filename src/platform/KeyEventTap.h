#pragma once

#include <cstdint>
#include <functional>

namespace wendril {

// What a global key listener reports. Key codes are macOS virtual key codes and flags are
// CoreGraphics-style event flags on every platform, so stored chords mean the same keys
// everywhere.
enum class KeyEventType : std::uint32_t {
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  // The tap stopped delivering events on its own (too slow, or on some user input).
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

struct KeyEvent {
  KeyEventType type = KeyEventType::keyDown;
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
};

// Event flag bits: the device-independent modifier bits, and in the low bits the
// device-dependent ones that tell left from right.
namespace keyflags {
inline constexpr std::uint64_t alphaShift = 0x10000;  // the Caps Lock state
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
inline constexpr std::uint64_t leftControlDevice = 0x1;
inline constexpr std::uint64_t leftShiftDevice = 0x2;
inline constexpr std::uint64_t rightShiftDevice = 0x4;
inline constexpr std::uint64_t leftCommandDevice = 0x8;
inline constexpr std::uint64_t rightCommandDevice = 0x10;
inline constexpr std::uint64_t leftAlternateDevice = 0x20;
inline constexpr std::uint64_t rightAlternateDevice = 0x40;
inline constexpr std::uint64_t rightControlDevice = 0x2000;
}  // namespace keyflags

// The flags that are all set while the modifier key with this virtual key code is held
// (for Caps Lock: while its state is on); 0 for keys that are not modifiers.
constexpr std::uint64_t modifierKeyMask(std::uint16_t keyCode) {
  switch (keyCode) {
    case 54:
      return keyflags::command | keyflags::rightCommandDevice;
    case 55:
      return keyflags::command | keyflags::leftCommandDevice;
    case 56:
      return keyflags::shift | keyflags::leftShiftDevice;
    case 57:
      return keyflags::alphaShift;
    case 58:
      return keyflags::alternate | keyflags::leftAlternateDevice;
    case 59:
      return keyflags::control | keyflags::leftControlDevice;
    case 60:
      return keyflags::shift | keyflags::rightShiftDevice;
    case 61:
      return keyflags::alternate | keyflags::rightAlternateDevice;
    case 62:
      return keyflags::control | keyflags::rightControlDevice;
    case 63:
      return keyflags::secondaryFn;
    default:
      return 0;
  }
}

// A listen-only global key listener: it sees every key of the session and never consumes,
// delays or changes one. Modifier keys arrive as flagsChanged (their key code, the flags
// after the change); other keys as keyDown/keyUp carrying the flags of the moment. A key
// held down does not repeat its keyDown.
class KeyEventTap {
 public:
  using Callback = std::function<void(const KeyEvent&)>;

  virtual ~KeyEventTap() = default;

  // Starts listening on the calling thread's event loop, which then runs the callback for
  // every event. False when the keyboard cannot be listened to.
  virtual bool install(Callback callback) = 0;
  // Stops listening; called on the installing thread. No callback runs after it returns.
  virtual void uninstall() = 0;
  // Whether an installed tap is delivering events. Callable from any thread.
  virtual bool isEnabled() const = 0;
  // Turns delivery of an installed tap on or off. Callable from any thread.
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace wendril
