#include "platform/linux/XTestKeyboardSynthesizer.h"

#include "platform/linux/X11PasteSupport.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wendril {

XTestKeyboardSynthesizer::XTestKeyboardSynthesizer(QObject* parent) : QObject(parent) {
  display = XOpenDisplay(nullptr);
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

bool XTestKeyboardSynthesizer::canPostPasteKeystroke() {
  return display && hasXTest && XKeysymToKeycode(display, XK_v) != 0 && XKeysymToKeycode(display, XK_Control_L) != 0;
}

void XTestKeyboardSynthesizer::postPasteKeystroke(std::function<void(bool posted)> done) {
  if (!canPostPasteKeystroke()) {
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
    return;
  }
  waiting.push_back(std::move(done));
  if (!pollTimer.isActive()) {
    waited.start();
    pollTimer.setInterval(modifierPollIntervalMs);
    pollTimer.start();
    poll();
  }
}

void XTestKeyboardSynthesizer::poll() {
  while (!waiting.empty()) {
    bool posted = false;
    if (modifiersHeld()) {
      if (waited.elapsed() < modifierReleaseTimeoutMs) return;
    } else {
      posted = sendCtrlV();
    }
    auto done = std::move(waiting.front());
    waiting.pop_front();
    waited.start();
    done(posted);
  }
  pollTimer.stop();
}

bool XTestKeyboardSynthesizer::modifiersHeld() {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return false;
  bool held = false;
  for (int modifier = 0; modifier < 8 && !held; ++modifier) {
    if (modifier == LockMapIndex) continue;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
      if (code == 0) continue;
      // A lock key is only "held" while pressed; ignore it either way.
      const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Scroll_Lock) continue;
      if (keys[code / 8] & (1 << (code % 8))) {
        held = true;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return held;
}

bool XTestKeyboardSynthesizer::sendCtrlV() {
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  if (!control || !v) return false;
  x11paste::ErrorTrap trap(display);
  // Every release goes out even after a failed press, so no key is left down.
  bool sent = XTestFakeKeyEvent(display, control, True, CurrentTime);
  sent = XTestFakeKeyEvent(display, v, True, CurrentTime) && sent;
  sent = XTestFakeKeyEvent(display, v, False, CurrentTime) && sent;
  sent = XTestFakeKeyEvent(display, control, False, CurrentTime) && sent;
  return sent && !trap.failed();
}

}  // namespace wendril
