// The whole app over a secret service that never answers, or whose unlock prompt never
// completes: the tray and start-up come as without one, and a dictation right after start
// works. The real keychain, X11 keys, PulseAudio, the clipboard and AT-SPI; only the speech
// engine is replaced. Runs under tests/support/with-x11.sh, each test in a process of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "Eventually.h"
#include "app/AppState.h"
#include "app/CredentialCache.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"
#include "core/SettingsStore.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/X11KeyEventTap.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/FreshProcess.h"
#include "support/TestSecretService.h"
#include "support/X11TestDesktop.h"

using namespace wendril;
namespace keys = wendril::settingsKeys;

namespace {

class NoShellWindows final : public ShellWindows {
 public:
  void showOnboarding(AppState&, std::function<void()>) override { ADD_FAILURE() << "the setup is done"; }
  void raiseOnboarding() override {}
  void showSettings(AppState&) override {}
  void showCopyHistory(AppState&, bool) override {}
};

using wendril::test::pressKeys;

// Starts the app as a user whose setup is done and whose chat key is still in the settings
// file, with `kind` as the desktop's secret service, and dictates once. `reached` is the call
// at which the secret service stops answering.
void startAndDictate(test::TestSecretService::Kind kind, const QString& reached) {
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  test::TestSecretService secretService(kind);
  ASSERT_TRUE(secretService.isRunning());

  InMemorySettingsStore settings;
  settings.setValue(keys::onboardingCompleted, true);
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  settings.setValue(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  KeychainSecretStore secrets(QStringLiteral("Wendril tests"));
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  NoShellWindows windows;
  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };

  WendrilApp app(settings, secrets, debugLog, windows, std::move(services));
  app.show();
  EXPECT_TRUE(app.trayIcon().isVisible());
  AppState& state = app.appState();
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready, 30000)
      << state.errorMessage().value_or(QString()).toStdString();
  ASSERT_TRUE(secretService.waitForCall(reached)) << secretService.calls().join(", ").toStdString();

  // Still unanswered: nothing above waited for the secret service.
  EXPECT_EQ(state.credentials->availability(keys::trelloToken), CredentialCache::Availability::pending);
  // The key left in the settings file is used meanwhile, and stays there until the secret
  // service has taken it.
  EXPECT_TRUE(state.fennowChatEnabled());
  EXPECT_EQ(settings.value(keys::fennowChatApiKey), QVariant(QStringLiteral("chat-key")));

  // Right Super + Right Alt, the push-to-talk chord, typed for real.
  pressKeys({134, 108}, true);
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::recording, 10000)
      << state.errorMessage().value_or(QString()).toStdString();
  pressKeys({108, 134}, false);
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready && !state.isTranscribing, 10000);
  state.shutdown();
}

// Starts the app as a user whose chat key is still in the settings file, over a keyring that
// would ask for a password before taking it: start-up leaves it there, shows no dialog and logs
// `why`.
void startWithoutAPrompt(test::TestSecretService::Kind kind, const QString& why) {
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  test::TestSecretService secretService(kind);
  ASSERT_TRUE(secretService.isRunning());

  const QString iniPath = IniSettingsStore::defaultPath();
  ASSERT_TRUE(iniPath.startsWith(dir.path()));
  {
    IniSettingsStore seed(iniPath, true);
    seed.setValue(keys::onboardingCompleted, true);
    seed.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    seed.setValue(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  }
  IniSettingsStore settings;
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  KeychainSecretStore secrets(QStringLiteral("Wendril tests"));
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  NoShellWindows windows;
  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  {
    WendrilApp app(settings, secrets, debugLog, windows, std::move(services));
    app.show();
    AppState& state = app.appState();
    ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready, 30000)
        << state.errorMessage().value_or(QString()).toStdString();
    const QString line = QStringLiteral("Credential fennowChatApiKey stays in the settings file: ") + why +
                         QStringLiteral(". Moving it to the secret service is tried again at the next start.");
    const auto logged = [&] {
      return std::any_of(debugLog.entries().cbegin(), debugLog.entries().cend(),
                         [&](const DebugLogEntry& entry) { return entry.message == line; });
    };
    ASSERT_EVENTUALLY_WITHIN(logged(), 30000);
    // The keyring's password dialog is its own program on the bus: it was never asked for.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.gnome.keyring.SystemPrompter")));
    EXPECT_EQ(state.fennowChatApiKey(), QStringLiteral("chat-key"));
    state.shutdown();
  }
  settings.flush();
  QFile ini(iniPath);
  EXPECT_EQ(ini.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("fennowChatApiKey=chat-key"));
}

TEST(SecretServiceX11, StartUpLeavesTheKeyInTheSettingsFileRatherThanMakeAKeyring) {
  if (!test::inFreshProcess()) return;
  startWithoutAPrompt(
      test::TestSecretService::Kind::gnomeKeyringWithoutKeyring,
      QStringLiteral("the secret service has no default keyring yet, and making one asks for a password"));
}

TEST(SecretServiceX11, StartUpLeavesTheKeyInTheSettingsFileRatherThanUnlockTheKeyring) {
  if (!test::inFreshProcess()) return;
  startWithoutAPrompt(test::TestSecretService::Kind::lockedGnomeKeyring,
                      QStringLiteral("the default keyring is locked, and unlocking it asks for a password"));
}

TEST(SecretServiceX11, AHungSecretServiceDelaysNeitherTheTrayNorStartUpNorADictation) {
  if (!test::inFreshProcess()) return;
  startAndDictate(test::TestSecretService::Kind::silent, QStringLiteral("org.freedesktop.DBus.Properties.GetAll"));
}

TEST(SecretServiceX11, AnUnlockPromptThatNeverCompletesDeadlocksNothing) {
  if (!test::inFreshProcess()) return;
  startAndDictate(test::TestSecretService::Kind::prompting, QStringLiteral("org.freedesktop.Secret.Prompt.Prompt"));
}

}  // namespace
