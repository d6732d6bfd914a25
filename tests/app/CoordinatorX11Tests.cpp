// The coordinator on the real desktop: X11 keys, PulseAudio, the clipboard, AT-SPI and the
// autostart entry. Only the speech engine is replaced, through the model manager's load
// override. Runs under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>
#include <chrono>

#include "Eventually.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "capture/PasteTargetMonitor.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "input/HotkeyMonitor.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/X11KeyEventTap.h"
#include "platform/linux/XdgAutostartLoginItems.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/HeldClock.h"
#include "support/PulseServer.h"
#include "support/X11TestDesktop.h"

using namespace wendril;
using namespace std::chrono_literals;

namespace {

class CoordinatorX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    // Offline: the model hub is a port nobody listens on.
    settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    platform = std::make_unique<LinuxAppServices>(settings, whisperEngine, toolkitEngine);
    auto permissions = std::make_shared<LinuxPermissions>([this] { return platform->isMicrophoneAvailable(); });
    PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  }
  void TearDown() override {
    if (state) state->shutdown();
    state.reset();
    platform.reset();
  }

  AppState& make(AppServices services) {
    state = std::make_unique<AppState>(settings, secrets, debugLog, std::move(services));
    return *state;
  }

  QStringList logLines() const {
    QStringList lines;
    for (const DebugLogEntry& entry : debugLog.entries()) lines.append(entry.message);
    return lines;
  }

  QTemporaryDir dir;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  std::unique_ptr<LinuxAppServices> platform;
  std::unique_ptr<AppState> state;
};

using wendril::test::pressKeys;

}  // namespace

TEST_F(CoordinatorX11Test, StartsOnTheDesktopAndHearsTheChordsWhenTheModelLoads) {
  AppServices services = platform->services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  AppState& state = make(std::move(services));
  auto task = state.initialize();
  ASSERT_EVENTUALLY_WITHIN(!state.isInitializing, 30000);

  ASSERT_EQ(state.status(), AppStatus::ready) << state.errorMessage().value_or(QString()).toStdString();
  EXPECT_TRUE(state.hotkeyMonitorStarted);
  EXPECT_TRUE(platform->keyTap->isEnabled());
  EXPECT_TRUE(platform->pasteTargetMonitor->isStarted);
  EXPECT_TRUE(logLines().contains("Hotkey monitor is ready."));
  EXPECT_TRUE(QFile::exists(XdgAutostartLoginItems::entryPath()));

  // Right Super + Right Alt (the push-to-talk chord) typed for real reach the coordinator
  // on the main thread and record from the desktop's microphone.
  pressKeys({134, 108}, true);
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::recording, 10000)
      << state.errorMessage().value_or(QString()).toStdString();
  EXPECT_TRUE(logLines().contains("Recording started."));
  pressKeys({108, 134}, false);
  ASSERT_EVENTUALLY_WITHIN(logLines().contains("Recording stopped. Starting transcription."), 10000);
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready && !state.isTranscribing, 10000);
  EXPECT_FALSE(state.isRecording());
}

// A desktop's sound server may be stalled while the app starts at login: start-up asks it only
// off the main thread, and logs what it found once the server answers.
TEST_F(CoordinatorX11Test, StartUpWithTheSoundServerStoppedLeavesTheMainThreadAnswering) {
  test::PulseServerRestart restart;
  AppServices services = platform->services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  AppState& state = make(std::move(services));
  // Held, not waited: on a busy or small machine the main thread also waits for a CPU.
  std::chrono::nanoseconds slowestTurn{};
  std::chrono::nanoseconds slowestAnswer{};
  {
    test::PausedPulseServer paused;
    ASSERT_TRUE(paused.paused());
    // The start-up call runs on the main thread up to its first wait.
    const auto called = test::heldClock();
    auto task = state.initialize();
    slowestTurn = test::heldClock() - called;
    // Turns of the main thread, for longer than one question to the server may wait (2 s).
    QTimer tick;
    auto last = test::heldClock();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = test::heldClock();
      slowestTurn = std::max(slowestTurn, now - last);
      platform->isMicrophoneAvailable();
      slowestAnswer = std::max(slowestAnswer, test::heldClock() - now);
      last = test::heldClock();
    });
    tick.start(20);
    // Longer than one question may wait on the server, and until start-up is through.
    const auto pausedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::spinUntil(
        [&] { return !state.isInitializing && std::chrono::steady_clock::now() - pausedAt > 2500ms; }, 30000))
        << "start-up waits for the stopped server";
  }
  // A question to the stopped server would hold the main thread for its whole 2 s bound.
  EXPECT_LT(slowestTurn, 1s) << std::chrono::duration<double>(slowestTurn).count() << " s";
  EXPECT_LT(slowestAnswer, 1s) << std::chrono::duration<double>(slowestAnswer).count() << " s";
  EXPECT_EQ(state.status(), AppStatus::ready) << state.errorMessage().value_or(QString()).toStdString();
  // What start-up found is logged once an answer came, whichever it was.
  ASSERT_EVENTUALLY_WITHIN(
      logLines().filter(QRegularExpression(QStringLiteral("^Start-up found (no microphone|\\d+ microphone)"))).size() ==
          1,
      30000)
      << logLines().join(" | ").toStdString();
  // Once the server runs, a question is answered with the microphone it lists.
  platform->isMicrophoneAvailable();
  ASSERT_EVENTUALLY_WITHIN(platform->isMicrophoneAvailable(), 30000);
}

TEST_F(CoordinatorX11Test, WithoutAnySpeechModelStartUpEndsInErrorAndTheAppStaysResponsive) {
  AppState& state = make(platform->services());
  auto task = state.initialize();
  ASSERT_EVENTUALLY_WITHIN(!state.isInitializing, 60000);

  EXPECT_EQ(state.status(), AppStatus::error);
  ASSERT_TRUE(state.errorMessage());
  EXPECT_TRUE(state.errorMessage()->startsWith(QStringLiteral("Failed to load speech model: ")))
      << state.errorMessage()->toStdString();
  EXPECT_FALSE(state.hotkeyMonitorStarted);
  EXPECT_FALSE(platform->keyTap->isEnabled());

  // Still answering: a timer fires and a chord change goes through.
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  ASSERT_EVENTUALLY(fired);
  state.updateChord(*KeyChord::make({59, 49}), ChordAction::toggleToTalk);
  EXPECT_EQ(state.shortcutErrorMessage(), std::nullopt);
}

TEST_F(CoordinatorX11Test, ThePillNeverTakesTheFocusFromTheUsersField) {
  QLineEdit field;
  field.show();
  field.activateWindow();
  field.setFocus();
  ASSERT_EVENTUALLY_WITHIN(field.hasFocus(), 10000);

  RecordingOverlayController overlay;
  overlay.show(OverlayMessage::recording());
  ASSERT_EVENTUALLY(overlay.panel()->isVisible());
  overlay.show(OverlayMessage::noSoundDetected());
  QCoreApplication::processEvents();
  EXPECT_TRUE(field.hasFocus());
  EXPECT_EQ(QApplication::activeWindow(), &field);
  overlay.dismiss();
}
