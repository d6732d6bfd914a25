// The copy-history window on a real display, opened by its chord while the chord's keys are
// still held down and repeating.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "history/CopyHistoryWindowController.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/ScopedDataDir.h"

// Xlib's macros clash with Qt's names: it comes last, without the two this file needs.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease

using namespace wendril;

namespace {

// Counts the presses of one key that reach a window.
class KeyCounter : public QObject {
 public:
  KeyCounter(QWidget* window, int key) : window(window), key(key) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  int presses = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::KeyPress && widget && widget->window() == window &&
        static_cast<QKeyEvent*>(event)->key() == key) {
      ++presses;
    }
    return false;
  }

 private:
  QWidget* window;
  int key;
};

class CopyHistoryWindowX11Test : public testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    unsigned int delay = 0;
    unsigned int interval = 0;
    XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
    savedRate = {delay, interval};
    // Quick repeats, so that a few come while the test holds the keys.
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 150, 30);
    XSync(display, False);
  }
  void TearDown() override {
    if (!display) return;
    for (const unsigned int code : held) XTestFakeKeyEvent(display, code, False, CurrentTime);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, savedRate.first, savedRate.second);
    XSync(display, False);
    XCloseDisplay(display);
  }

  void key(unsigned int code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    if (down) {
      held.append(code);
    } else {
      held.removeAll(code);
    }
  }

  wendril::test::ScopedDataDir dataDir;
  wendril::test::FakePasteboard pasteboard;
  CopyHistoryStore store{pasteboard};
  CopyHistoryWindowController controller;
  Display* display = nullptr;
  std::pair<unsigned int, unsigned int> savedRate;
  QList<unsigned int> held;
};

TEST_F(CopyHistoryWindowX11Test, TheHeldChordDoesNotTypeIntoTheSearchFieldButAFreshKeyDoes) {
  // Right Super + H, as the chord leaves them when the window opens (key codes of Xvfb's map).
  const unsigned int superRight = 134;
  const unsigned int h = XKeysymToKeycode(display, XK_h);
  key(superRight, true);
  key(h, true);
  controller.showWindow(store, CopyHistoryFilter::all);
  QWidget* window = controller.window;
  ASSERT_TRUE(wendril::test::spinUntil([&] {
    return window->isActiveWindow() && controller.view()->searchField()->hasFocus();
  })) << "the window never took the keyboard";

  KeyCounter repeats(window, Qt::Key_H);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return repeats.presses >= 5; })) << "no key repeats reached the window";
  key(h, false);
  key(superRight, false);
  EXPECT_EQ(controller.view()->searchText(), "");

  // Keys pressed once the window is up type as ever, held ones too.
  KeyCounter typed(window, Qt::Key_A);
  const unsigned int a = XKeysymToKeycode(display, XK_a);
  key(a, true);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return typed.presses >= 3; }));
  key(a, false);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return controller.view()->searchText().size() == typed.presses; }))
      << controller.view()->searchText().toStdString();
  EXPECT_TRUE(controller.view()->searchText().startsWith("aaa"));
}

}  // namespace
