// The chat panel on a real X server: it comes up above other windows, takes the keyboard for
// its review and goes away when it fades out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "ChatPanelRig.h"
#include "assistant/FennowChatWindowController.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/ManualClock.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Presses and releases an X key code through XTest, as a keyboard would.
void typeKey(unsigned int keyCode);

TEST(ChatPanelX11Test, ThePanelShowsTakesTheKeyboardAndHides) {
  ManualClock clock;
  FakePasteboard pasteboard;
  FennowChatWindowController controller(pasteboard, clock);
  FennowChatSession session([](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [] { return std::shared_ptr<FennowChatBackend>(); });

  // The user works in another window first.
  QLineEdit other;
  other.setWindowTitle(QStringLiteral("Some editor"));
  other.show();
  other.activateWindow();
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &other; }, 10000));

  session.setIsRecording(true);
  controller.show(session);
  QWidget* panel = controller.window();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && QApplication::activeWindow() == panel; }, 10000));
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // The review's keys reach the panel.
  session.setIsRecording(false);
  session.setCapturedCommand(QStringLiteral("summarise this"));
  session.setIsReviewingContext(true);
  controller.restore();
  ASSERT_TRUE(spinUntil([&] { return controller.view()->hasKeyMonitor(); }, 10000));
  ASSERT_EQ(controller.view()->selectedActionIndex(), 0);
  typeKey(114);  // Right arrow.
  ASSERT_TRUE(spinUntil([&] { return controller.view()->selectedActionIndex() == 1; }, 10000));
  EXPECT_TRUE(other.text().isEmpty());

  // Escape fades it out; once the fade has run the window is gone from the screen.
  typeKey(9);
  ASSERT_TRUE(spinUntil([&] { return controller.isFading(); }, 10000));
  clock.advance(FennowChatWindowController::fadeSeconds);
  controller.stepFade();
  EXPECT_TRUE(controller.isMinimized());
  ASSERT_TRUE(spinUntil([&] { return !panel->isVisible(); }, 10000));
  EXPECT_FALSE(controller.view()->hasKeyMonitor());
}

}  // namespace

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

void typeKey(unsigned int keyCode) {
  Display* display = XOpenDisplay(nullptr);
  XTestFakeKeyEvent(display, keyCode, True, CurrentTime);
  XTestFakeKeyEvent(display, keyCode, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace
