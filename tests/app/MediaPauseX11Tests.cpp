// A dictation on the real desktop pauses the media player that plays on the session bus.
// Runs under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QtConcurrent>

#include "Eventually.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "platform/linux/LinuxPermissions.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/TestMprisPlayer.h"
#include "support/X11TestDesktop.h"

using namespace wendril;

namespace {

using wendril::test::pressKeys;

TEST(MediaPauseX11Test, ADictationLeavesAPlayingPlayerPaused) {
  QTemporaryDir dir;
  // Set before the services and the state are built, so that app data and configuration go to the
  // temporary directory and not to the user's own.
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  InMemorySettingsStore settings;
  // Points the model hub at the local machine, so that the test does not depend on the network.
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  settings.setValue(QStringLiteral("cleanupEnabled"), false);
  InMemorySecretStore secrets;
  DebugLogStore debugLog(250, dir.filePath(QStringLiteral("debug-log.json")));
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;

  const QString playerConnection = QStringLiteral("media-pause-test-player");
  // The player gets a named connection of its own, apart from the default session bus connection,
  // as a separate program would have.
  test::TestMprisPlayer player(QDBusConnection::connectToBus(QDBusConnection::SessionBus, playerConnection),
                               QStringLiteral("wendrilTest"));
  ASSERT_TRUE(player.registered());
  ASSERT_EQ(player.playbackStatus(), "Playing");

  {
    // This scope ends the state and the platform services while the player is still on the bus;
    // its connection is closed after that.
    LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
    // Declared after platform and so destroyed before it: the checks installed below hold a
    // reference to platform and have to be replaced while it still exists.
    struct RestorePermissions {
      PermissionChecks saved = PermissionChecker::current();
      ~RestorePermissions() { PermissionChecker::current() = saved; }
    } restorePermissions;
    PermissionChecker::current() = PermissionChecker::makeChecks(
        std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); }));
    AppServices services = platform.services();
    // Reports each model as loaded at once, so no model file is needed.
    services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
    AppState state(settings, secrets, debugLog, std::move(services));
    state.transcribeAudioBufferOverride = [](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
      co_return QStringLiteral("hello");
    };
    auto task = state.initialize();
    ASSERT_EVENTUALLY_WITHIN(!state.isInitializing, 30000);
    ASSERT_EQ(state.status(), AppStatus::ready) << state.errorMessage().value_or(QString()).toStdString();

    // Right Super + Right Alt, the push-to-talk chord, held and released.
    pressKeys({134, 108}, true);
    ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::recording, 10000)
        << state.errorMessage().value_or(QString()).toStdString();
    pressKeys({108, 134}, false);
    ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready && !state.isTranscribing, 10000);

    // The pause travels over the bus and may arrive after the dictation has ended, so it is waited
    // for and not checked at once.
    ASSERT_EVENTUALLY_WITHIN(player.pauseCount() == 1, 10000);
    EXPECT_EQ(player.playbackStatus(), "Paused");
    state.shutdown();
  }
  QDBusConnection::disconnectFromBus(playerConnection);
}

}  // namespace
