#include "platform/linux/XTestKeyboardSynthesizer.h"

#include "platform/linux/X11Display.h"
#include "platform/linux/X11PasteSupport.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wendril {

XTestKeyboardSynthesizer::XTestKeyboardSynthesizer(QObject* parent) : QObject(parent) {
  display = openX11Display(nullptr);
  if (display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
  }
  pollTimer.setInterval(modifierPollIntervalMs);
  connect(&pollTimer, &QTimer::timeout, this, [this] { poll(); });
}

XTestKeyboardSynthesizer::~XTestKeyboardSynthesizer() {
  pollTimer.stop();
  if (display) XCloseDisplay(display);
}

std::vector<unsigned char> XTestKeyboardSynthesizer::keysOf(PasteKeystroke keystroke) {
  if (!display) return {};
  std::vector<KeySym> symbols;
  switch (keystroke) {
    case PasteKeystroke::controlV:
      symbols = {XK_Control_L, XK_v};
      break;
    case PasteKeystroke::controlShiftV:
      symbols = {XK_Control_L, XK_Shift_L, XK_v};
      break;
    case PasteKeystroke::shiftInsert:
      symbols = {XK_Shift_L, XK_Insert};
      break;
  }
  std::vector<unsigned char> keys;
  for (const KeySym symbol : symbols) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return {};
    keys.push_back(code);
  }
  return keys;
}

bool XTestKeyboardSynthesizer::canPostPasteKeystroke(PasteKeystroke keystroke) {
  return display && hasXTest && !keysOf(keystroke).empty();
}

void XTestKeyboardSynthesizer::postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) {
  if (!canPostPasteKeystroke(keystroke)) {
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(KeystrokeResult::notPosted); }, Qt::QueuedConnection);
    return;
  }
  waiting.push_back({keystroke, std::move(done)});
  if (!pollTimer.isActive()) {
    waited.start();
    pollTimer.setInterval(modifierPollIntervalMs);
    pollTimer.start();
    poll();
  }
}

void XTestKeyboardSynthesizer::poll() {
  while (!waiting.empty()) {
    KeystrokeResult result = KeystrokeResult::notPosted;
    const QStringList held = heldModifiers();
    if (!held.isEmpty()) {
      // The user's own chord (the next dictation's) is let go of in its own time; a foreign
      // modifier's wait starts once the keys held are no chord of the app's.
      const bool ownChord = ownChordHeld && ownChordHeld();
      if (ownChord) {
        foreignSeen.invalidate();
        if (waited.elapsed() < ownChordHoldBound) return;
      } else {
        if (!foreignSeen.isValid()) foreignSeen.start();
        if (foreignSeen.elapsed() < modifierReleaseTimeoutMs) return;
      }
      result = ownChord ? KeystrokeResult::chordHeld : KeystrokeResult::modifiersHeld;
      if (debugLogger) {
        debugLogger(DebugLogCategory::hotkey,
                    QStringLiteral("The paste keystroke was not sent: %1 stayed held (%2 ms)%3.")
                        .arg(held.join(QStringLiteral(", ")))
                        .arg(waited.elapsed())
                        .arg(ownChord ? QStringLiteral(", Wendril's own chord") : QString()));
      }
    } else if (keyboardGrabbed()) {
      if (!grabSeen.isValid()) grabSeen.start();
      if (grabSeen.elapsed() < grabPatienceMs) return;
      result = KeystrokeResult::keyboardHeld;
    } else {
      result = send(waiting.front().keystroke) ? KeystrokeResult::posted : KeystrokeResult::notPosted;
    }
    auto done = std::move(waiting.front().done);
    waiting.pop_front();
    waited.start();
    grabSeen.invalidate();
    foreignSeen.invalidate();
    done(result);
  }
  pollTimer.stop();
}

QStringList XTestKeyboardSynthesizer::heldModifiers() {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return {};
  QStringList held;
  for (int modifier = 0; modifier < 8; ++modifier) {
    if (modifier == LockMapIndex) continue;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
      if (code == 0) continue;
      // A lock key is only "held" while pressed; ignore it either way.
      const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Scroll_Lock) continue;
      if (keys[code / 8] & (1 << (code % 8))) {
        const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        const QString keyName = name ? QString::fromLatin1(name) : QStringLiteral("key %1").arg(code);
        if (!held.contains(keyName)) held.append(keyName);
      }
    }
  }
  XFreeModifiermap(map);
  return held;
}

bool XTestKeyboardSynthesizer::keyboardGrabbed() {
  x11paste::ErrorTrap trap(display);
  // X has no question for who holds the keyboard: a grab of our own tells. While it lasts the
  // focused window sees a focus-out and then a focus-in, marked as a grab's; a grab on the focused
  // window itself would send it two of each.
  const int status =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

bool XTestKeyboardSynthesizer::send(PasteKeystroke keystroke) {
  const std::vector<unsigned char> keys = keysOf(keystroke);
  if (keys.empty()) return false;
  x11paste::ErrorTrap trap(display);
  // Pressed in order, released in reverse; every release goes out even after a failed press,
  // so no key is left down.
  bool sent = true;
  for (const unsigned char key : keys) sent = XTestFakeKeyEvent(display, key, True, CurrentTime) && sent;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    sent = XTestFakeKeyEvent(display, *it, False, CurrentTime) && sent;
  return sent && !trap.failed();
}

}  // namespace wendril
