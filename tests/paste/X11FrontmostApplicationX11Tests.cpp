// The frontmost application as the X server tells it, with the window manager's hints played
// by the test itself. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include "platform/linux/X11FrontmostApplication.h"
#include "support/Await.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendril {
namespace {

constexpr qint32 editorPID = 4242;
constexpr qint32 viewerPID = 4343;

class X11FrontmostApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    editor = makeWindow(50, 60, 300, 200, editorPID, "Editor");
    viewer = makeWindow(400, 100, 200, 150, viewerPID, nullptr);
  }
  void TearDown() override {
    XDeleteProperty(display, root, atom("_NET_ACTIVE_WINDOW"));
    XDeleteProperty(display, root, atom("_NET_CLIENT_LIST_STACKING"));
    XDestroyWindow(display, viewer);
    if (editor) XDestroyWindow(display, editor);
    XCloseDisplay(display);
  }

  Atom atom(const char* name) { return XInternAtom(display, name, False); }

  Window makeWindow(int x, int y, int width, int height, long pid, const char* windowClass) {
    const Window w = XCreateSimpleWindow(display, root, x, y, width, height, 0, 0, 0);
    XChangeProperty(display, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (windowClass) {
      XClassHint hint{const_cast<char*>("app"), const_cast<char*>(windowClass)};
      XSetClassHint(display, w, &hint);
    }
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }

  void setWindows(const char* property, std::vector<long> windows) {
    XChangeProperty(display, root, atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    XSync(display, False);
  }

  Display* display = nullptr;
  Window root = 0;
  Window editor = 0;
  Window viewer = 0;
  X11FrontmostApplication frontmost;
};

TEST_F(X11FrontmostApplicationTest, FollowsTheWindowManagersActiveWindow) {
  int activations = 0;
  frontmost.addActivationObserver([&] { ++activations; });

  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(editor)});
  ASSERT_TRUE(test::spinUntil([&] { return activations >= 1; }, 30000)) << "activations >= 1";
  EXPECT_EQ(frontmost.frontmostApplication(), (RunningApplication{editorPID, QStringLiteral("Editor")}));
  EXPECT_EQ(frontmost.frontWindow(editorPID), (FrontWindow{static_cast<quint32>(editor), QRect(50, 60, 300, 200)}));

  // Another process's window: the topmost of its windows in the stacking order.
  EXPECT_EQ(frontmost.frontWindow(viewerPID), std::nullopt);
  setWindows("_NET_CLIENT_LIST_STACKING", {static_cast<long>(viewer), static_cast<long>(editor)});
  EXPECT_EQ(frontmost.frontWindow(viewerPID), (FrontWindow{static_cast<quint32>(viewer), QRect(400, 100, 200, 150)}));

  // Decorations count towards the bounds.
  long extents[4] = {2, 3, 20, 4};  // left, right, top, bottom
  XChangeProperty(display, editor, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(extents), 4);
  XSync(display, False);
  EXPECT_EQ(frontmost.frontWindow(editorPID)->bounds, QRect(48, 40, 305, 224));

  const int before = activations;
  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(viewer)});
  ASSERT_TRUE(test::spinUntil([&] { return activations > before; }, 30000)) << "activations > before";
  const auto viewerApp = frontmost.frontmostApplication();
  ASSERT_TRUE(viewerApp);
  EXPECT_EQ(viewerApp->processID, viewerPID);
}

TEST_F(X11FrontmostApplicationTest, WithoutWindowManagerTheFocusDecidesAndVanishedWindowsAreNone) {
  XSetInputFocus(display, viewer, RevertToParent, CurrentTime);
  XSync(display, False);
  const auto app = frontmost.frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processID, viewerPID);

  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(editor)});
  XDestroyWindow(display, editor);
  editor = 0;
  XSync(display, False);
  EXPECT_EQ(frontmost.frontmostApplication(), std::nullopt);
  EXPECT_EQ(frontmost.frontWindow(editorPID), std::nullopt);
}

}  // namespace
}  // namespace wendril
