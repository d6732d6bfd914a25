// The keychain over real secret services on the test's own session bus: GNOME Keyring with a
// keyring of its own, one that never answers, and a locked one whose password dialog nobody
// answers. Runs under tests/support/with-x11.sh; each test in a process of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/linux/KeychainSecretStore.h"
#include "support/Await.h"
#include "support/FreshProcess.h"
#include "support/QtPrinters.h"
#include "support/TestKWallet.h"
#include "support/TestSecretService.h"

using namespace wendril;
using namespace wendril::test;

namespace {

const QString service = QStringLiteral("Wendril tests");

SecretStore::Answer answerOf(const QFuture<SecretStore::Answer>& future) { return awaitFuture(future); }

bool promptShown() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.gnome.keyring.SystemPrompter"));
}

TEST(KeychainSecretStoreX11, StoresReadsAndRemovesSecretsInGnomeKeyring) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);

  // Issued together, answered in order.
  const QFuture<SecretStore::Answer> write = store.write(QStringLiteral("trelloToken"), QStringLiteral("tok-1"));
  const QFuture<SecretStore::Answer> read = store.read(QStringLiteral("trelloToken"));
  const QFuture<SecretStore::Answer> missing = store.read(QStringLiteral("trelloApiKey"));
  EXPECT_TRUE(answerOf(write).ok()) << answerOf(write).failure.value_or(QString()).toStdString();
  EXPECT_EQ(answerOf(read).secret, QStringLiteral("tok-1"));
  EXPECT_TRUE(answerOf(missing).ok());
  EXPECT_EQ(answerOf(missing).secret, std::nullopt);

  // Really in the keyring, where other programs find it.
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                               QStringLiteral("trelloToken"), QStringLiteral("server"), service});
  ASSERT_TRUE(lookup.waitForFinished(20000));
  EXPECT_EQ(lookup.readAllStandardOutput(), QByteArray("tok-1"));

  EXPECT_TRUE(answerOf(store.remove(QStringLiteral("trelloToken"))).ok());
  EXPECT_EQ(answerOf(store.read(QStringLiteral("trelloToken"))).secret, std::nullopt);
  EXPECT_TRUE(answerOf(store.remove(QStringLiteral("trelloToken"))).ok()) << "nothing left to remove is fine";
}

// A write the app makes on its own goes only where no password dialog follows.
TEST(KeychainSecretStoreX11, AWriteWithoutPromptGoesIntoAnUnlockedKeyring) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);
  const SecretStore::Answer written =
      answerOf(store.writeWithoutPrompt(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1")));
  EXPECT_TRUE(written.ok()) << written.failure.value_or(QString()).toStdString();
  EXPECT_EQ(answerOf(store.read(QStringLiteral("fennowChatApiKey"))).secret, QStringLiteral("key-1"));
  EXPECT_FALSE(promptShown());
}

TEST(KeychainSecretStoreX11, AWriteWithoutPromptLeavesAMissingKeyringAlone) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyringWithoutKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);
  const SecretStore::Answer written =
      answerOf(store.writeWithoutPrompt(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1")));
  EXPECT_EQ(written.failure,
            QStringLiteral("the secret service has no default keyring yet, and making one asks for a password"));
  EXPECT_FALSE(promptShown());
  EXPECT_EQ(answerOf(store.read(QStringLiteral("fennowChatApiKey"))).secret, std::nullopt);
}

TEST(KeychainSecretStoreX11, AWriteWithoutPromptLeavesALockedKeyringAlone) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::lockedGnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);
  const SecretStore::Answer written =
      answerOf(store.writeWithoutPrompt(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1")));
  EXPECT_EQ(written.failure, QStringLiteral("the default keyring is locked, and unlocking it asks for a password"));
  EXPECT_FALSE(promptShown());
}

// What start-up reads on its own: only what an unlocked keyring gives; a locked one is said to
// hold the secret, and nothing is shown.
TEST(KeychainSecretStoreX11, AReadWithoutPromptTellsALockedKeyringFromAMissingSecret) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);
  ASSERT_TRUE(answerOf(store.write(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1"))).ok());

  const SecretStore::Answer unlocked = answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey")));
  EXPECT_TRUE(unlocked.ok()) << unlocked.failure.value_or(QString()).toStdString();
  EXPECT_EQ(unlocked.secret, QStringLiteral("key-1"));
  EXPECT_FALSE(unlocked.locked);

  ASSERT_TRUE(keyring.lockKeyring());
  const SecretStore::Answer locked = answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey")));
  EXPECT_TRUE(locked.ok()) << locked.failure.value_or(QString()).toStdString();
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.secret, std::nullopt);
  const SecretStore::Answer missing = answerOf(store.readWithoutPrompt(QStringLiteral("trelloToken")));
  EXPECT_TRUE(missing.ok());
  EXPECT_FALSE(missing.locked) << "nothing stored is not locked";
  EXPECT_EQ(missing.secret, std::nullopt);
  EXPECT_FALSE(promptShown());
}

// On a KDE desktop QtKeychain keeps secrets in KWallet, even with a Secret Service on the bus: the
// questions asked without a prompt go to KWallet too, never open its closed wallet, and the write
// the app makes on its own is left to the user.
TEST(KeychainSecretStoreX11, OnKdeTheNoPromptChecksAskTheKWalletTheWritesGoTo) {
  if (!inFreshProcess()) return;
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "5");
  // Unlocked: a check that asked the Secret Service would let the write go ahead.
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  TestKWallet wallet;
  ASSERT_TRUE(wallet.isRunning());
  KeychainSecretStore store(service);
  // Opening the closed wallet is where KWallet asks for its password.
  const auto asked = [&wallet] { return wallet.count(QStringLiteral("asksForPassword")); };

  const SecretStore::Answer none = answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey")));
  EXPECT_TRUE(none.ok()) << none.failure.value_or(QString()).toStdString();
  EXPECT_FALSE(none.locked);
  EXPECT_TRUE(wallet.waitForCall(QStringLiteral("keyDoesNotExist kdewallet Wendril tests fennowChatApiKey")))
      << wallet.calls().join(QStringLiteral(", ")).toStdString();
  const SecretStore::Answer moved =
      answerOf(store.writeWithoutPrompt(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1")));
  EXPECT_EQ(moved.failure, QStringLiteral("this desktop keeps secrets in KWallet, whose wallet kdewallet is closed, "
                                          "and opening it asks for its password"));
  // Its calls are reported in order: all of them up to the last one are in.
  ASSERT_TRUE(wallet.waitForCall(QStringLiteral("isOpen kdewallet")));
  EXPECT_EQ(asked(), 0);
  EXPECT_EQ(wallet.count(QStringLiteral("open")), 0);
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                               QStringLiteral("fennowChatApiKey"), QStringLiteral("server"), service});
  ASSERT_TRUE(lookup.waitForFinished(20000));
  EXPECT_EQ(lookup.readAllStandardOutput(), QByteArray()) << "nothing went to the Secret Service either";

  // The user's own write goes where the checks looked: KWallet.
  EXPECT_TRUE(answerOf(store.write(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1"))).ok());
  EXPECT_TRUE(wallet.waitForCall(QStringLiteral("writePassword Wendril tests fennowChatApiKey")))
      << wallet.calls().join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(asked(), 1);
  // The wallet is open now, and the app is in: what it holds is read without a prompt.
  const SecretStore::Answer readBack = answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey")));
  EXPECT_FALSE(readBack.locked);
  EXPECT_EQ(readBack.secret, QStringLiteral("key-1"));
  EXPECT_EQ(answerOf(store.writeWithoutPrompt(QStringLiteral("trelloToken"), QStringLiteral("t"))).failure,
            QStringLiteral("this desktop keeps secrets in KWallet, which may ask whether Wendril may use the wallet "
                           "kdewallet"));
  ASSERT_TRUE(spinUntil([&] { return wallet.count(QStringLiteral("isOpen")) == 3; }));
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(answerOf(store.read(QStringLiteral("fennowChatApiKey"))).secret, QStringLiteral("key-1"));
  EXPECT_EQ(asked(), 1);
}

// Entries of an open wallet are read without a prompt where KWallet lets the app in without
// asking; a closed wallet, or one set to ask every application that comes to it, reads as locked
// and is not opened.
TEST(KeychainSecretStoreX11, OnKdeAnOpenWalletIsReadWithoutAPrompt) {
  if (!inFreshProcess()) return;
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "5");
  struct Case {
    const char* name;
    bool open;
    // kwalletrc's "Prompt on Open".
    bool promptOnOpen;
    // The app opened the wallet earlier in this session.
    bool appIsIn;
    bool readable;
  };
  const Case cases[] = {
      {"closed", false, false, false, false},
      {"open since login", true, false, false, true},
      {"open, but set to ask each application", true, true, false, false},
      {"open, set to ask, and the app is in already", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    if (c.promptOnOpen) {
      QFile rc(config.filePath(QStringLiteral("kwalletrc")));
      ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
      rc.write("[Wallet]\nEnabled=true\nPrompt on Open=true\n");
    }
    TestKWallet wallet(5, c.open);
    ASSERT_TRUE(wallet.isRunning());
    // Stored by the login's own program, which keeps the wallet open.
    ASSERT_TRUE(wallet.store(service, QStringLiteral("trelloApiKey"), QStringLiteral("tk")));
    ASSERT_TRUE(wallet.store(service, QStringLiteral("trelloToken"), QStringLiteral("tt")));
    if (!c.open) {
      ASSERT_TRUE(wallet.close());
    }
    if (c.appIsIn) {
      ASSERT_TRUE(wallet.store(service, QStringLiteral("other"), QStringLiteral("o"), service));
    }
    // Its calls are reported in order: once the last one is in, all are.
    ASSERT_TRUE(wallet.waitForCall(c.appIsIn ? QStringLiteral("writePassword Wendril tests other")
                                   : c.open  ? QStringLiteral("writePassword Wendril tests trelloToken")
                                             : QStringLiteral("close kdewallet")));
    const qsizetype openedBefore = wallet.count(QStringLiteral("open"));
    KeychainSecretStore store(service);

    for (const auto& [name, secret] : {std::pair{QStringLiteral("trelloApiKey"), QStringLiteral("tk")},
                                       std::pair{QStringLiteral("trelloToken"), QStringLiteral("tt")}}) {
      const SecretStore::Answer answer = answerOf(store.readWithoutPrompt(name));
      EXPECT_TRUE(answer.ok()) << answer.failure.value_or(QString()).toStdString();
      EXPECT_EQ(answer.locked, !c.readable);
      EXPECT_EQ(answer.secret, c.readable ? std::optional<QString>(secret) : std::nullopt);
    }
    const SecretStore::Answer missing = answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey")));
    EXPECT_FALSE(missing.locked) << "nothing stored is not locked";
    EXPECT_EQ(missing.secret, std::nullopt);
    ASSERT_TRUE(wallet.waitForCall(QStringLiteral("keyDoesNotExist kdewallet Wendril tests fennowChatApiKey")));
    EXPECT_EQ(wallet.count(QStringLiteral("asksForPassword")), c.open ? 0 : 1) << "only the login's own opening";
    if (!c.readable) {
      EXPECT_EQ(wallet.count(QStringLiteral("open")), openedBefore) << "never opened for the check";
    }
  }
}

// QtKeychain 0.13 knows no Plasma 6: there its jobs go to the Secret Service, and so do the checks
// that must not prompt, whichever KWallet daemons answer on the bus.
TEST(KeychainSecretStoreX11, OnPlasma6TheChecksAndTheWritesGoToTheSecretService) {
  if (!inFreshProcess()) return;
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "6");
  TestSecretService keyring(TestSecretService::Kind::gnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  TestKWallet wallet5(5, true);
  TestKWallet wallet6(6, true);
  ASSERT_TRUE(wallet5.isRunning());
  ASSERT_TRUE(wallet6.isRunning());
  KeychainSecretStore store(service);

  const SecretStore::Answer moved =
      answerOf(store.writeWithoutPrompt(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1")));
  EXPECT_TRUE(moved.ok()) << moved.failure.value_or(QString()).toStdString();
  EXPECT_EQ(answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey"))).secret, QStringLiteral("key-1"));
  EXPECT_TRUE(answerOf(store.write(QStringLiteral("trelloToken"), QStringLiteral("tt"))).ok());
  EXPECT_EQ(answerOf(store.readWithoutPrompt(QStringLiteral("trelloToken"))).secret, QStringLiteral("tt"));
  for (const auto& [name, secret] : {std::pair{QStringLiteral("fennowChatApiKey"), QByteArray("key-1")},
                                     std::pair{QStringLiteral("trelloToken"), QByteArray("tt")}}) {
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("user"), name, QStringLiteral("server"), service});
    ASSERT_TRUE(lookup.waitForFinished(20000));
    EXPECT_EQ(lookup.readAllStandardOutput(), secret);
  }
  EXPECT_EQ(wallet5.calls(), QStringList());
  EXPECT_EQ(wallet6.calls(), QStringList());
  EXPECT_FALSE(promptShown());
}

TEST(KeychainSecretStoreX11, ASecretServiceThatNeverAnswersLeavesTheCallerFree) {
  if (!inFreshProcess()) return;
  TestSecretService hung(TestSecretService::Kind::silent);
  ASSERT_TRUE(hung.isRunning());
  KeychainSecretStore store(service);

  const QFuture<SecretStore::Answer> read = store.read(QStringLiteral("fennowChatApiKey"));
  const QFuture<SecretStore::Answer> write = store.write(QStringLiteral("trelloToken"), QStringLiteral("tok"));
  // The event loop runs on while the secret service holds the first call.
  ASSERT_TRUE(hung.waitForCall(QStringLiteral("org.freedesktop.DBus.Properties.GetAll")));
  EXPECT_FALSE(read.isFinished());
  EXPECT_FALSE(write.isFinished());
}

TEST(KeychainSecretStoreX11, ALockedKeyringsUnansweredPasswordDialogLeavesTheCallerFree) {
  if (!inFreshProcess()) return;
  TestSecretService keyring(TestSecretService::Kind::lockedGnomeKeyring);
  ASSERT_TRUE(keyring.isRunning());
  KeychainSecretStore store(service);

  const QFuture<SecretStore::Answer> write = store.write(QStringLiteral("trelloToken"), QStringLiteral("tok"));
  const QFuture<SecretStore::Answer> read = store.read(QStringLiteral("trelloToken"));
  // The keyring asks for its password on the display; the event loop runs on meanwhile.
  const QString prompter = QStringLiteral("org.gnome.keyring.SystemPrompter");
  ASSERT_TRUE(spinUntil([&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(prompter); }));
  EXPECT_FALSE(write.isFinished());
  EXPECT_FALSE(read.isFinished());
}

}  // namespace
