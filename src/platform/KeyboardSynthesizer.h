#pragma once

#include <QString>
#include <functional>

namespace wendril {

// Synthetic keystrokes into the focused application.
class KeyboardSynthesizer {
 public:
  // The keystrokes that paste, one of which each application accepts.
  enum class PasteKeystroke {
    controlV,       // almost every application
    controlShiftV,  // most terminals: the clipboard
    shiftInsert,    // xterm and its kin: the primary selection
  };

  // How a keystroke ended.
  enum class KeystrokeResult {
    posted,
    notPosted,              // the input service failed
    keyboardHeld,  // a client holds the keyboard (a password prompt, a menu, the focused window itself): nothing was sent
    modifiersHeld,  // modifier keys that are no chord of the app's stayed held past the wait: nothing was sent
    chordHeld,      // the app's own chord stayed held past its bound: nothing was sent
  };

  virtual ~KeyboardSynthesizer() = default;
  // Whether the keystroke can be made at all (the input service and its keys exist).
  virtual bool canPostPasteKeystroke(PasteKeystroke keystroke) = 0;
  // Presses and releases the keystroke once no modifier key is held any more and no other
  // client holds the keyboard, then calls `done` on the main thread with how it ended.
  virtual void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) = 0;
  // Whether the keys held now are a chord of the app's own (the user pressing the dictation chord
  // again for the next sentence, or another chord action under way): the keystroke then waits for
  // their release as long as the chord may be held, instead of giving up after the short wait for
  // modifiers held by something else. Absent: no chord of the app's is ever held.
  std::function<bool()> ownChordHeld;

  // How the keystroke is written for the user.
  static QString name(PasteKeystroke keystroke) {
    switch (keystroke) {
      case PasteKeystroke::controlV:
        return QStringLiteral("Ctrl+V");
      case PasteKeystroke::controlShiftV:
        return QStringLiteral("Ctrl+Shift+V");
      case PasteKeystroke::shiftInsert:
        return QStringLiteral("Shift+Insert");
    }
    return {};
  }
};

}  // namespace wendril
