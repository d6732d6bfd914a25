// The keychain over real secret services on the test's own session bus: GNOME Keyring with a
// keyring of its own, one that never answers, and a locked one whose password dialog nobody
// answers. Runs under tests/support/with-x11.sh; each test in a process of its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include "platform/linux/KeychainSecretStore.h"
#include "support/Await.h"
#include "support/FreshProcess.h"
#include "support/TestSecretService.h"

using namespace wendril;
using namespace wendril::test;

namespace {

const QString service = QStringLiteral("Wendril tests");

SecretStore::Answer answerOf(const QFuture<SecretStore::Answer>& future) { return awaitFuture(future); }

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

bool promptShown() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.gnome.keyring.SystemPrompter"));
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
