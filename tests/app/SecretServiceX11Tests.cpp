// The whole app over a secret service that never answers, or whose unlock prompt never
// completes: the tray and start-up come as without one, and a dictation right after start
// works. The real keychain, X11 keys, PulseAudio, the clipboard and AT-SPI; only the speech
// engine is replaced. Runs under tests/support/with-x11.sh, each test in a process of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>

#include "Eventually.h"
#include "app/AppState.h"
#include "app/CredentialCache.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"
#include "assistant/FennowChatSession.h"
#include "assistant/TrelloAPI.h"
#include "core/SettingsStore.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/X11KeyEventTap.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/FreshProcess.h"
#include "support/LocalHttpServer.h"
#include "support/TestKWallet.h"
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
  if (kind == test::TestSecretService::Kind::prompting) {
    // Start-up finds the keyring locked and leaves it so; a read the user starts then waits on
    // the unlock prompt.
    ASSERT_EVENTUALLY_WITHIN(
        state.credentials->availability(keys::trelloToken) == CredentialCache::Availability::locked, 20000);
    EXPECT_FALSE(secretService.calls().contains(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")))
        << secretService.calls().join(", ").toStdString();
    state.credentials->unlock(keys::trelloToken);
  }
  ASSERT_TRUE(secretService.waitForCall(reached)) << secretService.calls().join(", ").toStdString();

  // Still unanswered: nothing above waited for the secret service.
  EXPECT_EQ(state.credentials->availability(keys::trelloToken), kind == test::TestSecretService::Kind::prompting
                                                                    ? CredentialCache::Availability::locked
                                                                    : CredentialCache::Availability::pending);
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

TEST(SecretServiceX11, StartUpLeavesTheKeyInTheSettingsFileWhenTheSecretServiceDoesNotKeepIt) {
  if (!test::inFreshProcess()) return;
  startWithoutAPrompt(test::TestSecretService::Kind::forgetful,
                      QStringLiteral("the secret service says it stored it, but a read finds nothing"));
}

TEST(SecretServiceX11, AHungSecretServiceDelaysNeitherTheTrayNorStartUpNorADictation) {
  if (!test::inFreshProcess()) return;
  startAndDictate(test::TestSecretService::Kind::silent, QStringLiteral("org.freedesktop.DBus.Properties.GetAll"));
}

TEST(SecretServiceX11, AnUnlockPromptThatNeverCompletesDeadlocksNothing) {
  if (!test::inFreshProcess()) return;
  startAndDictate(test::TestSecretService::Kind::prompting, QStringLiteral("org.freedesktop.Secret.Prompt.Prompt"));
}

// A KDE user whose chat key and Trello credentials are in KWallet, closed at this start: start-up
// opens nothing; the first Trello hand-off opens the wallet (its password asked once) and the card
// goes out; the chat key in the now open wallet is read without a prompt.
TEST(SecretServiceX11, ATrelloHandOffOpensTheClosedKWalletAndTheOtherEntriesAreReadThen) {
  if (!test::inFreshProcess()) return;
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "5");
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  test::TestKWallet wallet;
  ASSERT_TRUE(wallet.isRunning());
  const QString service = QStringLiteral("Wendril tests");
  ASSERT_TRUE(wallet.store(service, keys::fennowChatApiKey, QStringLiteral("chat-key")));
  ASSERT_TRUE(wallet.store(service, keys::trelloApiKey, QStringLiteral("tk")));
  ASSERT_TRUE(wallet.store(service, keys::trelloToken, QStringLiteral("tt")));
  ASSERT_TRUE(wallet.close());
  const auto asked = [&wallet] { return wallet.count(QStringLiteral("asksForPassword")); };
  ASSERT_TRUE(wallet.waitForCall(QStringLiteral("close kdewallet")));
  ASSERT_EQ(asked(), 1);
  test::LocalHttpServer server;
  server.serveJson(QStringLiteral("/1/members/me/boards"),
                   R"([{"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "Doing"}]}])");
  server.serveJson(QStringLiteral("/1/cards"), R"({"id": "c1", "shortUrl": "https://trello.com/c/1"})");

  InMemorySettingsStore settings;
  settings.setValue(keys::onboardingCompleted, true);
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  settings.setValue(TrelloAPI::baseURLKey, server.baseUrl());
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  KeychainSecretStore secrets(service);
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  NoShellWindows windows;
  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  WendrilApp app(settings, secrets, debugLog, windows, std::move(services));
  app.show();
  AppState& state = app.appState();
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready, 30000)
      << state.errorMessage().value_or(QString()).toStdString();
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    ASSERT_EVENTUALLY_WITHIN(state.credentials->availability(name) == CredentialCache::Availability::locked, 20000)
        << name.toStdString();
  }
  EXPECT_EQ(asked(), 1) << "start-up opened nothing";
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_TRUE(state.isTrelloConfigured()) << "the chat panel offers Trello";

  state.sendToTrello(QStringLiteral("add call the printer guy in work under doing"), std::nullopt);
  ASSERT_EVENTUALLY_WITHIN(server.requestCount(QStringLiteral("/1/cards")) == 1, 30000)
      << wallet.calls().join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(asked(), 2);
  EXPECT_EQ(server.requestCount(QStringLiteral("/1/members/me/boards")), 1);
  ASSERT_EVENTUALLY_WITHIN(
      state.credentials->availability(keys::fennowChatApiKey) == CredentialCache::Availability::known, 20000);
  EXPECT_EQ(state.fennowChatApiKey(), QStringLiteral("chat-key"));
  EXPECT_EQ(asked(), 2) << "the open wallet was not asked for its password again";
  state.shutdown();
}

// Watches the session bus for the calls that make a secret service show its password dialog.
class PromptWatch {
 public:
  PromptWatch() {
    monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"), QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt'"),
         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'")});
    ready = test::spinUntil([&] { return caughtUp(100); }, 20000);
  }
  // Whether the secret service was asked to unlock something or to show its password dialog, up
  // to now.
  bool promptAsked() {
    if (!test::spinUntil([&] { return caughtUp(5000); }, 20000)) ADD_FAILURE() << "the bus monitor fell behind";
    return seen.contains(QStringLiteral("member=Prompt")) || seen.contains(QStringLiteral("member=Unlock"));
  }
  ~PromptWatch() {
    monitor.kill();
    monitor.waitForFinished();
  }
  // What it has seen since it started watching.
  QString read() {
    seen += QString::fromUtf8(monitor.readAllStandardOutput());
    return seen;
  }
  bool ready = false;

 private:
  // Sends a call of its own, which no secret service knows, and waits up to `ms` for the monitor
  // to show it: every call before it has been shown then.
  bool caughtUp(int ms) {
    const QString tag = QStringLiteral("Probe%1").arg(++probes);
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/probe"),
        QStringLiteral("org.freedesktop.Secret.Prompt"), tag));
    return test::spinUntil([&] { return read().contains(QStringLiteral("member=") + tag); }, ms);
  }

  QProcess monitor;
  QString seen;
  int probes = 0;
};

// A window of GNOME Keyring's password dialog is on the screen.
bool promptWindowShown() {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--class"), QStringLiteral("gcr-prompter")});
  return search.waitForFinished(10000) && search.exitCode() == 0;
}

bool xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// Focuses GNOME Keyring's password dialog and runs `arguments` of xdotool on it.
bool typeIntoPrompt(const QStringList& arguments) {
  return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                  QStringLiteral("gcr-prompter"), QStringLiteral("windowfocus"), QStringLiteral("--sync")}) &&
         xdotool(arguments);
}

// The dialog's program lingers on the bus, where later tests look for a dialog of their own.
void endThePrompter() {
  const QDBusReply<uint> prompter =
      QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.gnome.keyring.SystemPrompter"));
  if (prompter.isValid()) ::kill(static_cast<pid_t>(prompter.value()), SIGTERM);
}

// A user whose chat key moved into the keyring at an earlier start, and whose keyring is locked at
// this one (an automatic login, or a keyring password unlike the login's): start-up shows nothing
// and keeps the chat chord; the chat's send asks for the password, ends if the user cancels, and
// goes out once the password is given.
TEST(SecretServiceX11, ALockedKeyringAsksForItsPasswordOnlyWhenTheChatSends) {
  if (!test::inFreshProcess()) return;
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  test::TestSecretService keyring(test::TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore secrets(QStringLiteral("Wendril tests"));
  ASSERT_TRUE(test::awaitFuture(secrets.write(keys::fennowChatApiKey, QStringLiteral("chat-key"))).ok());
  ASSERT_TRUE(keyring.lockKeyring());
  PromptWatch watch;
  ASSERT_TRUE(watch.ready);
  test::LocalHttpServer server;
  server.serveJson(QStringLiteral("/zo/ask"), R"({"output": "Spend rose."})");

  InMemorySettingsStore settings;
  settings.setValue(keys::onboardingCompleted, true);
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  settings.setValue(keys::fennowChatHost, server.baseUrl());
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  NoShellWindows windows;
  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  WendrilApp app(settings, secrets, debugLog, windows, std::move(services));
  app.show();
  AppState& state = app.appState();
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready, 30000)
      << state.errorMessage().value_or(QString()).toStdString();
  ASSERT_EVENTUALLY_WITHIN(
      state.credentials->availability(keys::fennowChatApiKey) == CredentialCache::Availability::locked, 20000);

  // Nothing asked for the password, nothing came up, and the chat chord is there.
  EXPECT_FALSE(watch.promptAsked()) << watch.read().toStdString();
  EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.gnome.keyring.SystemPrompter")));
  EXPECT_FALSE(promptWindowShown());
  EXPECT_TRUE(state.fennowChatEnabled());
  EXPECT_TRUE(state.chordBindings().contains(ChordAction::fennowChat));

  FennowChatSession& session = state.fennowChatSession();
  session.transcribe = [](std::vector<float>) {
    return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("what changed here")));
  };
  session.cleanupProvider = nullptr;
  // Right Super + O, the chat chord, typed for real: once to record, once to stop.
  pressKeys({134, 32}, true);
  pressKeys({32, 134}, false);
  ASSERT_EVENTUALLY_WITHIN(session.isRecording(), 10000);
  pressKeys({134, 32}, true);
  pressKeys({32, 134}, false);
  ASSERT_EVENTUALLY_WITHIN(session.isReviewingContext(), 20000);
  EXPECT_FALSE(promptWindowShown()) << "the recording did not ask for the password";
  EXPECT_FALSE(watch.promptAsked()) << watch.read().toStdString();

  // The panel's send needs the key: GNOME Keyring's dialog asks for the password. The user
  // cancels it first: nothing goes out, the chord stays, and the next send asks again.
  const QString command = *session.capturedCommand();
  const std::optional<QString> context = session.capturedScreenContext();
  auto declined = session.send(command, context);
  ASSERT_EVENTUALLY_WITHIN(promptWindowShown(), 30000);
  EXPECT_TRUE(watch.promptAsked()) << watch.read().toStdString();
  ASSERT_TRUE(typeIntoPrompt({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_EVENTUALLY_WITHIN(declined.isReady(), 30000);
  EXPECT_EQ(session.messages().last().text,
            QStringLiteral("Error: The chat API key is in a keyring that was not unlocked. Nothing was sent."));
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_EQ(state.credentials->availability(keys::fennowChatApiKey), CredentialCache::Availability::locked);
  EXPECT_TRUE(state.chordBindings().contains(ChordAction::fennowChat));
  ASSERT_EVENTUALLY_WITHIN(!promptWindowShown(), 30000);

  // Asked again, the user types the password.
  auto sending = session.send(command, context);
  ASSERT_EVENTUALLY_WITHIN(promptWindowShown(), 30000);
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  ASSERT_TRUE(typeIntoPrompt({QStringLiteral("type"), QStringLiteral("test-password")}));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_EVENTUALLY_WITHIN(sending.isReady(), 30000);
  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer chat-key");
  EXPECT_EQ(session.messages().last().text, QStringLiteral("Spend rose."));
  EXPECT_EQ(state.credentials->availability(keys::fennowChatApiKey), CredentialCache::Availability::known);
  state.shutdown();
  endThePrompter();
}

// The same with the Trello key and token in the locked keyring: start-up shows nothing and the chat
// panel offers Trello; handing it a card asks for the keyring's password once, and the card goes
// out once the password is given.
TEST(SecretServiceX11, ALockedKeyringAsksForItsPasswordOnceWhenACardIsHandedToTrello) {
  if (!test::inFreshProcess()) return;
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  test::TestSecretService keyring(test::TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore secrets(QStringLiteral("Wendril tests"));
  ASSERT_TRUE(test::awaitFuture(secrets.write(keys::trelloApiKey, QStringLiteral("tk"))).ok());
  ASSERT_TRUE(test::awaitFuture(secrets.write(keys::trelloToken, QStringLiteral("tt"))).ok());
  ASSERT_TRUE(keyring.lockKeyring());
  PromptWatch watch;
  ASSERT_TRUE(watch.ready);
  test::LocalHttpServer server;
  server.serveJson(QStringLiteral("/1/members/me/boards"),
                   R"([{"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "Doing"}]}])");
  server.serveJson(QStringLiteral("/1/cards"), R"({"id": "c1", "shortUrl": "https://trello.com/c/1"})");

  InMemorySettingsStore settings;
  settings.setValue(keys::onboardingCompleted, true);
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  settings.setValue(TrelloAPI::baseURLKey, server.baseUrl());
  test::FakeWhisperEngine whisperEngine;
  test::FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  NoShellWindows windows;
  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  WendrilApp app(settings, secrets, debugLog, windows, std::move(services));
  app.show();
  AppState& state = app.appState();
  ASSERT_EVENTUALLY_WITHIN(state.status() == AppStatus::ready, 30000)
      << state.errorMessage().value_or(QString()).toStdString();
  ASSERT_EVENTUALLY_WITHIN(state.credentials->availability(keys::trelloToken) == CredentialCache::Availability::locked,
                           20000);
  EXPECT_FALSE(watch.promptAsked()) << watch.read().toStdString();
  EXPECT_TRUE(state.isTrelloConfigured());
  EXPECT_TRUE(server.receivedRequests().isEmpty());

  state.sendToTrello(QStringLiteral("add call the printer guy in work under doing"), std::nullopt);
  ASSERT_EVENTUALLY_WITHIN(promptWindowShown(), 30000);
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  ASSERT_TRUE(typeIntoPrompt({QStringLiteral("type"), QStringLiteral("test-password")}));
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_EVENTUALLY_WITHIN(server.requestCount(QStringLiteral("/1/cards")) == 1, 30000);
  // The quit comes once the hand-off has its outcome: the card, with its link.
  ASSERT_EVENTUALLY_WITHIN(
      std::any_of(debugLog.entries().cbegin(), debugLog.entries().cend(),
                  [](const DebugLogEntry& entry) { return entry.message == QStringLiteral("Trello card created."); }),
      30000);
  EXPECT_EQ(server.requestCount(QStringLiteral("/1/members/me/boards")), 1);
  EXPECT_EQ(state.credentials->availability(keys::trelloToken), CredentialCache::Availability::known);
  EXPECT_TRUE(watch.promptAsked());
  EXPECT_EQ(watch.read().count(QStringLiteral("member=Prompt")), 1) << "asked once for both";
  state.shutdown();
  endThePrompter();
}

}  // namespace
