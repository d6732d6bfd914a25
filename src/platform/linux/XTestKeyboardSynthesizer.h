#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <vector>

#include "core/DebugLog.h"
#include "platform/KeyboardSynthesizer.h"

typedef struct _XDisplay Display;

namespace wendril {

// The paste keystrokes through the XTest extension, with key codes looked up from the keysyms
// of the current keymap. Waits until no modifier key is held (the user may still be letting go
// of the dictation chord), so the target sees the keystroke and nothing else: while the keys
// held are a chord of the app's own (`ownChordHeld`: the user pressing the chord again for the
// next sentence) it waits for their release up to `ownChordHoldBound`, other modifiers up to
// `modifierReleaseTimeoutMs`. Sends nothing while another client holds the keyboard: XTest keys
// go to the grabbing window, whichever one has the focus. Main thread only.
class XTestKeyboardSynthesizer final : public QObject, public KeyboardSynthesizer {
 public:
  explicit XTestKeyboardSynthesizer(QObject* parent = nullptr);
  ~XTestKeyboardSynthesizer() override;

  bool canPostPasteKeystroke(PasteKeystroke keystroke) override;
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) override;

  // How long to wait for held modifiers that are no chord of the app's before giving up, and how
  // often to look.
  int modifierReleaseTimeoutMs = 2000;
  int modifierPollIntervalMs = 10;
  // How long (ms) a chord of the app's own may hold the keystroke back: as long as the app keeps
  // what the user had copied.
  int ownChordHoldBound = 60000;
  // Where a keystroke given up for held modifiers is told, naming them.
  DebugLogger debugLogger;
  // How long another client's keyboard grab may last before the keystroke is given up. A window
  // manager grabs for a moment (a key binding, a menu); a password prompt holds it until answered.
  int grabPatienceMs = 250;

 private:
  struct Waiting {
    PasteKeystroke keystroke;
    std::function<void(KeystrokeResult)> done;
  };

  // The keys of a keystroke, modifiers first; empty when the keymap lacks one.
  std::vector<unsigned char> keysOf(PasteKeystroke keystroke);
  // The names of the modifier keys held now; empty when none is.
  QStringList heldModifiers();
  // Probes with a grab of our own, released at once: refused when another client holds one.
  bool keyboardGrabbed();
  bool send(PasteKeystroke keystroke);
  void poll();

  Display* display = nullptr;
  bool hasXTest = false;
  QTimer pollTimer;
  QElapsedTimer waited;       // since the keystroke in front came up
  QElapsedTimer foreignSeen;  // invalid while the modifiers held are none or the app's own chord
  QElapsedTimer grabSeen;     // invalid while no foreign grab has been seen for the keystroke in front
  std::deque<Waiting> waiting;
};

}  // namespace wendril
