// Minimised windows come back when the app brings them forward: under a real window manager
// (openbox, started here on the private X server of tests/support/with-x11.sh), since only a
// window manager makes a window iconic.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include "ShellAppRig.h"
#include "app/AppState.h"
#include "app/Eventually.h"
#include "app/WendrilApp.h"
#include "platform/WindowFront.h"
#include "settings/SettingsWindowController.h"
#include "shell/DesktopShellWindows.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// What the window manager and the X server say about a client window, asked over a connection
// of the test's own. First: whether a window manager has taken over the display.
bool windowManagerManages();
bool isIconic(unsigned long window);
bool isViewable(unsigned long window);
unsigned long activeWindow();
// Asks the window manager to minimise the window, as its minimise button does.
void iconify(unsigned long window);
// Presses and releases the A key through XTest.
void typeKey();

class WindowsComeBackX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) return;
    windowManager = new QProcess;
    windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!windowManager->waitForStarted(10000) || !spinUntil(windowManagerManages, 30000)) {
      delete windowManager;
      windowManager = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (!windowManager) return;
    windowManager->terminate();
    if (!windowManager->waitForFinished(10000)) windowManager->kill();
    delete windowManager;
    windowManager = nullptr;
  }
  void SetUp() override {
    if (!windowManager) GTEST_SKIP() << "no openbox on this machine";
  }

  // Minimises `window` through the window manager and waits until both it and Qt see it so.
  static void minimise(QWidget& window) {
    iconify(window.winId());
    ASSERT_EVENTUALLY(isIconic(window.winId()) && !isViewable(window.winId()));
    ASSERT_EVENTUALLY(window.windowState().testFlag(Qt::WindowMinimized));
  }
  // The window is back: mapped, in the normal state, and holding the focus.
  static void expectInFront(QWidget& window) {
    ASSERT_EVENTUALLY(!isIconic(window.winId()) && isViewable(window.winId()));
    ASSERT_EVENTUALLY(activeWindow() == window.winId());
    ASSERT_EVENTUALLY(window.windowHandle()->isExposed());
    EXPECT_FALSE(window.windowState().testFlag(Qt::WindowMinimized));
  }

  static inline QProcess* windowManager = nullptr;
};

TEST_F(WindowsComeBackX11Test, BringingAMinimisedOrHiddenWindowForwardRestoresIt) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Some window"));
  window.resize(320, 200);
  auto* field = new QLineEdit(&window);
  field->setFocus();
  // A key typed now reaches the window's field.
  const auto typesIntoIt = [&] {
    typeKey();
    ASSERT_EVENTUALLY(field->text() == QStringLiteral("a"));
    field->clear();
  };
  bringToFront(window);
  ASSERT_NO_FATAL_FAILURE(expectInFront(window));
  ASSERT_NO_FATAL_FAILURE(typesIntoIt());

  ASSERT_NO_FATAL_FAILURE(minimise(window));
  bringToFront(window);
  ASSERT_NO_FATAL_FAILURE(expectInFront(window));
  ASSERT_NO_FATAL_FAILURE(typesIntoIt());

  // Minimised, then hidden: it comes back restored, not as an icon.
  ASSERT_NO_FATAL_FAILURE(minimise(window));
  window.hide();
  bringToFront(window);
  ASSERT_NO_FATAL_FAILURE(expectInFront(window));
  ASSERT_NO_FATAL_FAILURE(typesIntoIt());
}

TEST_F(WindowsComeBackX11Test, TheTrayItemsBringBackMinimisedCopyHistoryAndSettingsWindows) {
  ShellAppRig rig;
  DesktopShellWindows& windows = rig.windows;
  {
    WendrilApp app(rig.settings, rig.secrets, rig.debugLog, windows, rig.services);
    app.show();
    AppState& state = app.appState();
    EXPECT_TRUE(spinUntil([&] { return !state.isInitializing; }, 30000));
    const auto trayItem = [&app](const QString& text) {
      for (QAction* action : app.trayMenu().menu().actions()) {
        if (action->text() == text) return action;
      }
      return static_cast<QAction*>(nullptr);
    };
    const struct {
      QString item;
      std::function<QWidget*()> window;
    } cases[] = {
        {QStringLiteral("Copy History…"), [&windows] { return windows.copyHistoryWindowController.window.data(); }},
        {QStringLiteral("Settings…"),
         [&windows] { return windows.settingsController() ? windows.settingsController()->window() : nullptr; }},
    };
    // Each item opens its window, and brings it back once the user minimised it.
    const auto check = [&](const auto& c) {
      QAction* item = trayItem(c.item);
      ASSERT_NE(item, nullptr);
      item->trigger();
      QWidget* window = nullptr;
      ASSERT_EVENTUALLY((window = c.window()) != nullptr);
      ASSERT_NO_FATAL_FAILURE(expectInFront(*window));
      ASSERT_NO_FATAL_FAILURE(minimise(*window));
      item->trigger();
      ASSERT_NO_FATAL_FAILURE(expectInFront(*window));
      EXPECT_EQ(c.window(), window);
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.item.toStdString());
      check(c);
    }
    state.shutdown();
  }
}

}  // namespace

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// One connection of the test's own, apart from Qt's.
Display* display() {
  static Display* connection = XOpenDisplay(nullptr);
  return connection;
}

std::optional<unsigned long> windowProperty(Window window, const char* name, Atom type) {
  Display* x = display();
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 2, False, type, &actualType, &format,
                                        &items, &after, &data);
  std::optional<unsigned long> value;
  if (status == Success && data && items > 0 && format == 32) value = reinterpret_cast<unsigned long*>(data)[0];
  if (data) XFree(data);
  return value;
}

bool windowManagerManages() {
  // A window of our own: the manager has taken over once it gives that window a WM_STATE. A
  // manager that is still starting may drop the map request, so it is made again until then.
  static Window probe = None;
  Display* x = display();
  if (probe == None) probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  if (!windowProperty(probe, "WM_STATE", XInternAtom(x, "WM_STATE", False))) {
    XMapWindow(x, probe);
    XFlush(x);
    return false;
  }
  XDestroyWindow(x, probe);
  XFlush(x);
  probe = None;
  return true;
}

bool isIconic(unsigned long window) {
  Display* x = display();
  return windowProperty(window, "WM_STATE", XInternAtom(x, "WM_STATE", False)) == IconicState;
}

bool isViewable(unsigned long window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display(), window, &attributes) && attributes.map_state == IsViewable;
}

unsigned long activeWindow() {
  return windowProperty(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

void iconify(unsigned long window) {
  XIconifyWindow(display(), window, DefaultScreen(display()));
  XFlush(display());
}

}  // namespace

namespace {
void typeKey() {
  Display* x = display();
  const KeyCode a = XKeysymToKeycode(x, XK_a);
  XTestFakeKeyEvent(x, a, True, CurrentTime);
  XTestFakeKeyEvent(x, a, False, CurrentTime);
  XFlush(x);
}
}  // namespace
