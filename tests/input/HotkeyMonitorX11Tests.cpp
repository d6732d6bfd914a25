// Real keys under a private X server: XTest presses them, the X11 tap and the monitor see
// them, and the focused window still receives them.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <atomic>
#include <vector>

#include "QtPrinters.h"
#include "input/HotkeyMonitor.h"
#include "platform/linux/X11KeyEventTap.h"

// X headers last: their macros clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wendril {
namespace {

// X key codes of Xvfb's default keymap (evdev code + 8).
constexpr unsigned xLeftSuper = 133, xRightSuper = 134, xRightAlt = 108;
constexpr unsigned xA = 38, xH = 43, xI = 31, xSpace = 65;

// Injects keys over its own X connection, separate from the ones used by Qt and the tap. Check
// isOpen first: send passes the display to Xlib without a null check.
class XTestKeyboard {
 public:
  // A null name makes Xlib take the server from the DISPLAY variable; the result is null if none
  // answers.
  XTestKeyboard() : display(XOpenDisplay(nullptr)) {}
  ~XTestKeyboard() {
    if (display) XCloseDisplay(display);
  }
  bool isOpen() const { return display != nullptr; }
  void press(unsigned keyCode) { send(keyCode, true); }
  void release(unsigned keyCode) { send(keyCode, false); }
  void type(unsigned keyCode) {
    press(keyCode);
    release(keyCode);
  }

 private:
  void send(unsigned keyCode, bool down) {
    XTestFakeKeyEvent(display, keyCode, down ? True : False, 0);
    // Xlib buffers requests. XSync flushes them and waits until the server has handled them, so
    // keys sent by successive calls take effect in that order.
    XSync(display, False);
  }
  Display* display;
};

bool sameEvent(const KeyEvent& a, const KeyEvent& b) {
  return a.type == b.type && a.keyCode == b.keyCode && a.flags == b.flags;
}

TEST(X11KeyEventTapTest, RealKeysArriveByPositionWithLeftAndRightFlagsAndWithoutRepeats) {
  XTestKeyboard keyboard;
  ASSERT_TRUE(keyboard.isOpen());
  X11KeyEventTap tap;
  std::vector<KeyEvent> events;
  ASSERT_TRUE(tap.install([&](const KeyEvent& event) { events.push_back(event); }));

  keyboard.press(xRightSuper);
  keyboard.press(xA);
  keyboard.press(xA);  // held: the server repeats the raw press
  keyboard.release(xA);
  keyboard.release(xRightSuper);
  keyboard.press(xLeftSuper);
  keyboard.press(xRightAlt);
  keyboard.release(xRightAlt);
  keyboard.release(xLeftSuper);
  keyboard.type(xSpace);

  using T = KeyEventType;
  const std::uint64_t rightCommand = keyflags::command | keyflags::rightCommandDevice;
  const std::uint64_t leftCommand = keyflags::command | keyflags::leftCommandDevice;
  const std::uint64_t rightOption = keyflags::alternate | keyflags::rightAlternateDevice;
  // Modifiers report flagsChanged with the flags that hold after the change: releasing key 54
  // gives 0, and releasing key 61 while left Super is still down gives leftCommand alone. The
  // second press of A adds no entry.
  const std::vector<KeyEvent> expected = {
      {T::flagsChanged, 54, rightCommand},
      {T::keyDown, 0, rightCommand},
      {T::keyUp, 0, rightCommand},
      {T::flagsChanged, 54, 0},
      {T::flagsChanged, 55, leftCommand},
      {T::flagsChanged, 61, leftCommand | rightOption},
      {T::flagsChanged, 61, leftCommand},
      {T::flagsChanged, 55, 0},
      {T::keyDown, 49, 0},
      {T::keyUp, 49, 0},
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= expected.size(); }, 20000));
  // The wait ends at ten events or more, so this catches a surplus, and it keeps the loop below
  // within both vectors.
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(sameEvent(events[i], expected[i])) << "event " << i << ": type " << int(events[i].type) << " key "
                                                   << events[i].keyCode << " flags " << std::hex << events[i].flags;
  }

  // The callback writes to events, which is destroyed before tap because it was declared later, so
  // delivery has to end here.
  tap.uninstall();
}

TEST(HotkeyMonitorX11Test, PushToTalkFollowsRealKeysWhileTypingStillReachesTheFocusedWindow) {
  XTestKeyboard keyboard;
  ASSERT_TRUE(keyboard.isOpen());
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  // Typed keys go to the focused window, so nothing is pressed until the edit has focus.
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit.hasFocus(); }, 20000));

  HotkeyMonitor monitor(std::make_shared<X11KeyEventTap>(),
                        {{ChordAction::pushToTalk, defaultChord(ChordAction::pushToTalk)}});
  // Atomic, so the counts hold whichever thread runs the callbacks.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  monitor.onPushToTalkStart = [&] { ++starts; };
  monitor.onPushToTalkStop = [&] { ++stops; };
  ASSERT_TRUE(monitor.start());

  keyboard.type(xH);
  keyboard.type(xI);
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == QStringLiteral("hi"); }, 20000)) << edit.text().toStdString();

  keyboard.press(xRightSuper);
  keyboard.press(xRightAlt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return starts == 1; }, 20000));
  EXPECT_EQ(stops, 0);
  // Letting go of one key of the chord is enough to stop; right Super is still down here.
  keyboard.release(xRightAlt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 20000));
  keyboard.release(xRightSuper);

  // The left Super key is another key: no chord.
  keyboard.press(xLeftSuper);
  keyboard.press(xRightAlt);
  keyboard.release(xRightAlt);
  keyboard.release(xLeftSuper);
  keyboard.type(xA);
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == QStringLiteral("hia"); }, 20000))
      << edit.text().toStdString();
  monitor.stop();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace wendril
