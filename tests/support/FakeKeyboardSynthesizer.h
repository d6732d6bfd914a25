#pragma once

#include <functional>
#include <vector>

#include "platform/KeyboardSynthesizer.h"

namespace wendril::test {

// Records paste keystrokes; answers at once unless told to hold them for complete().
class FakeKeyboardSynthesizer final : public KeyboardSynthesizer {
 public:
  bool canPostPasteKeystroke(PasteKeystroke) override { return available; }
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(bool)> done) override {
    ++requested;
    keystrokes.push_back(keystroke);
    if (holdKeystrokes) {
      pending.push_back(std::move(done));
      return;
    }
    if (postSucceeds) ++posted;
    if (onPost) onPost();
    done(postSucceeds);
  }
  // Finishes the oldest held keystroke.
  void complete(bool succeeded) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    if (succeeded) ++posted;
    if (onPost) onPost();
    done(succeeded);
  }

  bool available = true;
  bool postSucceeds = true;
  bool holdKeystrokes = false;
  int requested = 0;
  int posted = 0;
  // Every keystroke asked for, in order.
  std::vector<PasteKeystroke> keystrokes;
  std::function<void()> onPost;
  std::vector<std::function<void(bool)>> pending;
};

}  // namespace wendril::test
