#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <vector>

#include "platform/KeyboardSynthesizer.h"

typedef struct _XDisplay Display;

namespace wendril {

// The paste keystrokes through the XTest extension, with key codes looked up from the keysyms
// of the current keymap. Waits until no modifier key is held (the user may still be letting go
// of the dictation chord), so the target sees the keystroke and nothing else. Main thread only.
class XTestKeyboardSynthesizer final : public QObject, public KeyboardSynthesizer {
 public:
  explicit XTestKeyboardSynthesizer(QObject* parent = nullptr);
  ~XTestKeyboardSynthesizer() override;

  bool canPostPasteKeystroke(PasteKeystroke keystroke) override;
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(bool posted)> done) override;

  // How long to wait for held modifiers before giving up, and how often to look.
  int modifierReleaseTimeoutMs = 2000;
  int modifierPollIntervalMs = 10;

 private:
  struct Waiting {
    PasteKeystroke keystroke;
    std::function<void(bool)> done;
  };

  // The keys of a keystroke, modifiers first; empty when the keymap lacks one.
  std::vector<unsigned char> keysOf(PasteKeystroke keystroke);
  bool modifiersHeld();
  bool send(PasteKeystroke keystroke);
  void poll();

  Display* display = nullptr;
  bool hasXTest = false;
  QTimer pollTimer;
  QElapsedTimer waited;
  std::deque<Waiting> waiting;
};

}  // namespace wendril
