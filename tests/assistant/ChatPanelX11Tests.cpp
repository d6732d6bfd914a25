// The chat panel on a real X server, beside a terminal the user types in (xterm), with no
// window manager and with openbox: while a chat recording runs the panel shows without taking
// the keyboard, so typing still lands in the terminal; the review takes it for its keys; the
// panel goes away when it fades out. Without a compositing manager the desktop shows around
// the panel's rounded corners.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include "ChatPanelRig.h"
#include "assistant/FennowChatPanel.h"
#include "assistant/FennowChatWindowController.h"
#include "platform/linux/X11CompositorWatcher.h"
#include "support/Await.h"
#include "support/DesktopScreen.h"
#include "support/FakePasteboard.h"
#include "support/ManualClock.h"
#include "support/X11TestDesktop.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Presses and releases an X key code through XTest, as a keyboard would.
void typeKey(unsigned int keyCode);
// The window that has the X input focus now.
unsigned long inputFocus();
// Whether a window manager says it runs.
using wendril::test::windowManagerRuns;

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished();
  }
}

class ChatPanelX11Test : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    controller.setCompositorWatcher(&watcher);
    if (GetParam()) {
      openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
      ASSERT_TRUE(openbox.waitForStarted(10000));
      ASSERT_TRUE(spinUntil(windowManagerRuns)) << "openbox never came up";
    }
  }
  void TearDown() override {
    stop(xterm);
    stop(openbox);
  }

  // A terminal that writes what is typed into it to a file, holding the keyboard.
  void startTerminal() {
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-geometry"), QStringLiteral("60x10+20+20"), QStringLiteral("-T"),
                 QStringLiteral("typing-here"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("stty -icanon -echo; cat > '%1'").arg(typed)});
    ASSERT_TRUE(xterm.waitForStarted(10000));
    // The shell has set the terminal up once the file is there.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(typed); })) << "the terminal never started";
    QProcess focus;
    focus.start(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         QStringLiteral("typing-here"), GetParam() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"),
         QStringLiteral("--sync")});
    ASSERT_TRUE(focus.waitForFinished(20000));
    terminalFocus = inputFocus();
    // The terminal reads the keyboard before the test goes on.
    typeKey(38);  // a
    ASSERT_TRUE(spinUntil([&] { return typedText() == "a"; })) << "the terminal never took the keyboard";
  }
  QByteArray typedText() const {
    QFile file(typed);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString typed = dir.filePath(QStringLiteral("typed.txt"));
  DesktopScreen screen{QColor(40, 200, 90)};
  X11CompositorWatcher watcher;
  ManualClock clock;
  FakePasteboard pasteboard;
  FennowChatWindowController controller{pasteboard, clock};
  FennowChatSession session{[](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [] { return std::shared_ptr<FennowChatBackend>(); }};
  QProcess openbox;
  QProcess xterm;
  unsigned long terminalFocus = 0;
};

TEST_P(ChatPanelX11Test, TheRecordingLeavesTheKeyboardToTheUsersWindowAndTheReviewTakesIt) {
  startTerminal();

  session.setIsRecording(true);
  controller.show(session);
  auto* panel = static_cast<FennowChatPanel*>(controller.window());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(spinUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }));
  EXPECT_FALSE(panel->acceptsFocus());
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Typing goes on in the terminal while the panel is up.
  typeKey(56);  // b
  ASSERT_TRUE(spinUntil([&] { return typedText() == "ab"; })) << typedText().toStdString();
  EXPECT_EQ(inputFocus(), terminalFocus);
  EXPECT_EQ(QApplication::activeWindow(), nullptr);

  // Without a compositor the desktop shows at the panel's rounded corner, not black.
  const QRect bubble = controller.view()->geometry().translated(panel->geometry().topLeft());
  QImage shot;
  ASSERT_TRUE(spinUntil([&] {
    shot = DesktopScreen::grab(bubble);
    return qGreen(shot.pixel(bubble.width() / 2, bubble.height() / 2)) < 60;
  }));
  QDir().mkpath(QStringLiteral("renders/chat-panel-on-screen"));
  shot.save(QStringLiteral("renders/chat-panel-on-screen/recording-%1.png")
                .arg(GetParam() ? QStringLiteral("openbox") : QStringLiteral("no-window-manager")));
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(40, 200, 90)) << QColor(shot.pixel(0, 0)).name().toStdString();

  // The review needs keys: the panel takes them.
  session.setIsRecording(false);
  session.setCapturedCommand(QStringLiteral("summarise this"));
  session.setIsReviewingContext(true);
  controller.restore();
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == panel; }, 10000));
  ASSERT_TRUE(spinUntil([&] { return controller.view()->hasKeyMonitor(); }, 10000));
  ASSERT_EQ(controller.view()->selectedActionIndex(), 0);
  typeKey(114);  // Right arrow.
  ASSERT_TRUE(spinUntil([&] { return controller.view()->selectedActionIndex() == 1; }, 10000));
  EXPECT_EQ(typedText(), "ab");

  // Escape fades it out; once the fade has run the window is gone from the screen.
  typeKey(9);
  ASSERT_TRUE(spinUntil([&] { return controller.isFading(); }, 10000));
  clock.advance(FennowChatWindowController::fadeSeconds);
  controller.stepFade();
  EXPECT_TRUE(controller.isMinimized());
  ASSERT_TRUE(spinUntil([&] { return !panel->isVisible(); }, 10000));
  EXPECT_FALSE(controller.view()->hasKeyMonitor());

  // The next recording shows it again, still without taking the keyboard.
  if (!GetParam()) {
    QProcess focus;
    focus.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("typing-here"),
                 QStringLiteral("windowfocus"), QStringLiteral("--sync")});
    ASSERT_TRUE(focus.waitForFinished(20000));
  }
  ASSERT_TRUE(spinUntil([&] { return inputFocus() == terminalFocus; }, 10000));
  session.setIsReviewingContext(false);
  session.setIsRecording(true);
  controller.show(session);
  ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));
  typeKey(54);  // c
  ASSERT_TRUE(spinUntil([&] { return typedText() == "abc"; })) << typedText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ChatPanelX11Test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Openbox") : std::string("NoWindowManager");
                         });

}  // namespace

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xatom.h>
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

unsigned long inputFocus() {
  Display* display = XOpenDisplay(nullptr);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  XCloseDisplay(display);
  return focus;
}

}  // namespace
