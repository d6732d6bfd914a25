// The keychain over real secret services on the test's own session bus: GNOME Keyring with a
// keyring of its own, one that never answers, and a locked one whose password dialog nobody
// answers. Runs under tests/support/with-x11.sh; each test in a process of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <algorithm>

#include "platform/linux/KeychainSecretStore.h"
#include "support/Await.h"
#include "support/FreshProcess.h"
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
// questions asked without a prompt go to KWallet too, never open its wallet, and the write the app
// makes on its own is left to the user.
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
  const auto count = [&wallet](const QString& method) {
    const QStringList calls = wallet.calls();
    return std::count_if(calls.cbegin(), calls.cend(),
                         [&](const QString& call) { return call.startsWith(method + QLatin1Char(' ')); });
  };
  const auto opened = [&count] { return count(QStringLiteral("open")); };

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
  EXPECT_EQ(opened(), 0);
  QProcess lookup;
  lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                               QStringLiteral("fennowChatApiKey"), QStringLiteral("server"), service});
  ASSERT_TRUE(lookup.waitForFinished(20000));
  EXPECT_EQ(lookup.readAllStandardOutput(), QByteArray()) << "nothing went to the Secret Service either";

  // The user's own write goes where the checks looked: KWallet.
  EXPECT_TRUE(answerOf(store.write(QStringLiteral("fennowChatApiKey"), QStringLiteral("key-1"))).ok());
  EXPECT_TRUE(wallet.waitForCall(QStringLiteral("writePassword Wendril tests fennowChatApiKey")))
      << wallet.calls().join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(opened(), 1);
  // Stored there, it reads as locked without a prompt, since reading it opens the wallet.
  EXPECT_TRUE(answerOf(store.readWithoutPrompt(QStringLiteral("fennowChatApiKey"))).locked);
  EXPECT_EQ(answerOf(store.writeWithoutPrompt(QStringLiteral("trelloToken"), QStringLiteral("t"))).failure,
            QStringLiteral("this desktop keeps secrets in KWallet, which may ask whether Wendril may use the wallet "
                           "kdewallet"));
  ASSERT_TRUE(spinUntil([&] { return count(QStringLiteral("isOpen")) == 2; }));
  EXPECT_EQ(opened(), 1);
  EXPECT_EQ(answerOf(store.read(QStringLiteral("fennowChatApiKey"))).secret, QStringLiteral("key-1"));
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
