#pragma once

#include <functional>

namespace wendril {

// Synthetic keystrokes into the focused application.
class KeyboardSynthesizer {
 public:
  virtual ~KeyboardSynthesizer() = default;
  // Whether the paste keystroke can be made at all (the input service and the keys exist).
  virtual bool canPostPasteKeystroke() = 0;
  // Presses and releases the paste shortcut once no modifier key is held any more, then calls
  // `done` on the main thread with whether the keystroke went out.
  virtual void postPasteKeystroke(std::function<void(bool posted)> done) = 0;
};

}  // namespace wendril
