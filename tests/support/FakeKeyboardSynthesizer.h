#pragma once

#include <functional>
#include <vector>

#include "platform/KeyboardSynthesizer.h"

namespace wendril::test {

// Records paste keystrokes; answers at once unless told to hold them for complete(). With
// `keyboardHeld` set, it sends nothing, as when a window holds the keyboard; with `modifiersHeld`,
// as when keys that are no chord of the app's stayed held.
class FakeKeyboardSynthesizer final : public KeyboardSynthesizer {
 public:
  bool canPostPasteKeystroke(PasteKeystroke) override { return available; }
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) override {
    ++requested;
    keystrokes.push_back(keystroke);
    if (holdKeystrokes) {
      pending.push_back(std::move(done));
      return;
    }
    finish(done, postSucceeds);
  }
  // Finishes the oldest held keystroke.
  void complete(bool succeeded) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    finish(done, succeeded);
  }

  bool available = true;
  bool postSucceeds = true;
  bool holdKeystrokes = false;
  bool keyboardHeld = false;
  bool modifiersHeld = false;
  int requested = 0;
  int posted = 0;
  // Every keystroke asked for, in order.
  std::vector<PasteKeystroke> keystrokes;
  std::function<void()> onPost;
  std::vector<std::function<void(KeystrokeResult)>> pending;

 private:
  void finish(const std::function<void(KeystrokeResult)>& done, bool succeeded) {
    if (keyboardHeld) return done(KeystrokeResult::keyboardHeld);
    if (modifiersHeld) return done(KeystrokeResult::modifiersHeld);
    if (succeeded) ++posted;
    if (onPost) onPost();
    done(succeeded ? KeystrokeResult::posted : KeystrokeResult::notPosted);
  }
};

}  // namespace wendril::test
