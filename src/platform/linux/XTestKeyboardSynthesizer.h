#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <vector>

#include "platform/KeyboardSynthesizer.h"

typedef struct _XDisplay Display;

namespace wendril {

// Ctrl+V through the XTest extension, with key codes looked up from the keysyms of the
// current keymap. Waits until no modifier key is held (the user may still be letting go of
// the dictation chord), so the target sees Ctrl+V and nothing else. Main thread only.
class XTestKeyboardSynthesizer final : public QObject, public KeyboardSynthesizer {
 public:
  explicit XTestKeyboardSynthesizer(QObject* parent = nullptr);
  ~XTestKeyboardSynthesizer() override;

  bool canPostPasteKeystroke() override;
  void postPasteKeystroke(std::function<void(bool posted)> done) override;

  // How long to wait for held modifiers before giving up, and how often to look.
  int modifierReleaseTimeoutMs = 2000;
  int modifierPollIntervalMs = 10;

 private:
  bool modifiersHeld();
  bool sendCtrlV();
  void poll();

  Display* display = nullptr;
  bool hasXTest = false;
  QTimer pollTimer;
  QElapsedTimer waited;
  std::deque<std::function<void(bool)>> waiting;
};

}  // namespace wendril
