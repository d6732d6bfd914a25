// The chat chord on the real desktop: X11 keys and clicks, PulseAudio, window capture and
// Tesseract. Only the speech engine and the chat service are stand-ins. Runs under
// tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "assistant/ContextBundlerRecording.h"
#include "assistant/FennowChatSession.h"
#include "assistant/FennowChatWindowController.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "platform/linux/LinuxPermissions.h"
#include "support/Await.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/LocalHttpServer.h"

using namespace wendril;
using wendril::test::spinUntil;

namespace {

// The helper window shows these lines, and the test later looks for them in the captured context
// and in the chat request.
const QStringList helperLines = {
    QStringLiteral("Quarterly budget review"),
    QStringLiteral("Marketing spend rose sharply"),
};
// The helper's place and size on the screen. The click's position is worked out from its top left
// corner, so the two move together.
const QRect helperGeometry(300, 300, 900, 260);

// Presses or releases keys by X key code through XTest.
void pressKeys(const QList<unsigned int>& keyCodes, bool down);
// A left click at a point of the screen through XTest.
void clickAt(const QPoint& point);

// SetUp prepares the Linux services over settings and secrets held in memory. The test makes the
// AppState from them, and TearDown takes the two down in the opposite order.
class ChatChordX11Test : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the services are made, so that data and configuration go to the temporary
    // directory and not to the user's own.
    qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    // Points to this machine, so a request for a model would not go out to the network.
    settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    settings.setValue(QStringLiteral("fennowChatEnabled"), true);
    settings.setValue(QStringLiteral("fennowChatHost"), server.baseUrl());
    secrets.write(QStringLiteral("fennowChatApiKey"), QStringLiteral("chat-key"));
    platform = std::make_unique<LinuxAppServices>(settings, whisperEngine, toolkitEngine);
    auto permissions = std::make_shared<LinuxPermissions>([this] { return platform->isMicrophoneAvailable(); });
    PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  }
  void TearDown() override {
    // A test that stops early may not have made the state yet, hence the check. The state goes
    // before platform, because it works with the services that platform provides.
    if (state) state->shutdown();
    state.reset();
    platform.reset();
    if (helper.state() != QProcess::NotRunning) {
      // The closed input is the helper's sign to end. If it still runs after 5 seconds it is
      // killed, so its window does not stay on the desktop.
      helper.closeWriteChannel();
      if (!helper.waitForFinished(5000)) {
        helper.kill();
        helper.waitForFinished();
      }
    }
  }

  void showHelperWindow() {
    const QStringList arguments = {QString::number(helperGeometry.x()), QString::number(helperGeometry.y()),
                                   QString::number(helperGeometry.width()), QString::number(helperGeometry.height())};
    // The helper's error output goes to the test's own, so the reads below see its standard output
    // alone.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program's path comes from the build as a macro. The arguments are x, y, width and
    // height, here 300, 300, 900 and 260, followed by the lines of text.
    helper.start(QStringLiteral(WINDOW_OCR_TEXT_WINDOW), arguments + helperLines);
    ASSERT_TRUE(helper.waitForStarted(10000));
    // Until the helper has written its line the window may not be up, and a click would land on
    // whatever lies there.
    ASSERT_TRUE(spinUntil([&] { return helper.canReadLine(); }, 20000)) << "the text window never showed";
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("ready"));
  }

  // Declared before debugLog, whose path is taken from it: members are made in this order and
  // destroyed in the reverse one.
  QTemporaryDir dir;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  test::LocalHttpServer server;
  std::unique_ptr<LinuxAppServices> platform;
  std::unique_ptr<AppState> state;
  QProcess helper;
};

TEST_F(ChatChordX11Test, TheClickedWindowsTextReachesTheChatRequest) {
  server.serveJson(QStringLiteral("/zo/ask"), R"({"output": "Spend rose."})");
  AppServices services = platform->services();
  // Every model counts as loaded at once, so start-up can become ready without a real model.
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  state = std::make_unique<AppState>(settings, secrets, debugLog, std::move(services));
  auto initialization = state->initialize();
  ASSERT_TRUE(spinUntil([&] { return !state->isInitializing; }, 30000));
  ASSERT_EQ(state->status(), AppStatus::ready) << state->errorMessage().value_or(QString()).toStdString();

  FennowChatSession& session = state->fennowChatSession();
  // The samples are ignored, so whatever the microphone delivers becomes this command.
  session.transcribe = [](std::vector<float>) {
    return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("what changed here")));
  };
  // With no cleanup the command stays word for word what transcribe returned.
  session.cleanupProvider = nullptr;

  // The user starts in one of the app's own windows, which is never captured.
  QLineEdit own;
  own.setWindowTitle(QStringLiteral("Wendril"));
  own.show();
  own.activateWindow();
  // This window must have the keyboard first, or the later check that the panel did not take it
  // would mean nothing.
  ASSERT_TRUE(spinUntil([&] { return own.hasFocus() || QApplication::activeWindow() == &own; }, 10000));

  // Right Super + O, the chat chord.
  pressKeys({134, 32}, true);
  pressKeys({32, 134}, false);
  ASSERT_TRUE(spinUntil([&] { return session.isRecording(); }, 10000));
  // The app's own window was in front when the chord came, so there is nothing captured yet.
  EXPECT_TRUE(session.capturedAppNames().isEmpty());
  // The panel comes up and the user's window keeps the keyboard.
  ASSERT_TRUE(spinUntil([&] {
    // isVisible tells that show was called, isExposed that the window system really has the window
    // on the screen.
    QWidget* panel = platform->chatWindow->window();
    return panel && panel->isVisible() && panel->windowHandle()->isExposed();
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &own);

  showHelperWindow();
  // Left of the chat panel, which now floats over the screen's middle.
  clickAt(helperGeometry.topLeft() + QPoint(60, 40));
  // The window and its recognised text are recorded separately, so both are waited for. Text
  // recognition can be slow, hence the 30 seconds.
  ASSERT_TRUE(spinUntil(
      [&] { return session.capturedWindows().size() == 1 && session.preCapturedScreenContexts.size() == 1; }, 30000));
  // The captured title has a part before the first colon. section leaves that out and returns what
  // follows up to a next colon.
  EXPECT_EQ(state->contextBundler->lastCapturedWindowTitle.value_or(QString()).section(':', 1),
            QStringLiteral("Wendril OCR test window"));
  EXPECT_EQ(session.capturedScreenshots().size(), 1);

  pressKeys({134, 32}, true);
  pressKeys({32, 134}, false);
  ASSERT_TRUE(spinUntil([&] { return session.isReviewingContext(); }, 20000));
  // The review's keys need it: the panel has the keyboard now.
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == platform->chatWindow->window(); }, 10000));
  EXPECT_EQ(session.capturedCommand(), QStringLiteral("what changed here"));
  const QString context = session.capturedScreenContext().value_or(QString());
  // Looks for one line within the context instead of comparing the whole, which holds more than
  // this line.
  EXPECT_TRUE(context.contains(QStringLiteral("Marketing spend rose sharply"))) << context.toStdString();

  // The panel's send: the command with the bundle's context.
  test::awaitTask(session.send(*session.capturedCommand(), session.capturedScreenContext()));
  const auto requests = server.receivedRequests();
  // One request in all, so capturing and recording sent nothing to the chat service themselves.
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer chat-key");
  const QString input = QJsonDocument::fromJson(requests[0].body).object().value("input").toString();
  // Context and command travel in a single input text: the marked screen context comes before the
  // spoken words, which stand at the end.
  EXPECT_TRUE(input.contains(QStringLiteral("[Screen context from frontmost window]\n"))) << input.toStdString();
  EXPECT_TRUE(input.contains(QStringLiteral("Quarterly budget review"))) << input.toStdString();
  EXPECT_TRUE(input.endsWith(QStringLiteral("what changed here"))) << input.toStdString();
  EXPECT_EQ(session.messages().last().text, QStringLiteral("Spend rose."));
}

}  // namespace

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

void pressKeys(const QList<unsigned int>& keyCodes, bool down) {
  // A null name means the display given by the DISPLAY variable. The connection is separate from
  // the one Qt uses, so the events come from outside the app, as a user's would.
  Display* display = XOpenDisplay(nullptr);
  for (const unsigned int code : keyCodes) XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  // Returns once the X server has processed the queued events, so the keys have been sent when the
  // function ends.
  XSync(display, False);
  XCloseDisplay(display);
}

void clickAt(const QPoint& point) {
  Display* display = XOpenDisplay(nullptr);
  // The button events carry no position, so the pointer has to be moved first. -1 means the screen
  // the pointer is on.
  XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
  // Button 1 is the left one, and press and release together make the click.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace
