// The coordinator's credentials over a secret service that answers only when the test says so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "CoordinatorRig.h"
#include "app/AppState.h"
#include "app/CredentialCache.h"
#include "app/SettingsKeys.h"
#include "support/Await.h"
#include "support/FakeSecretStore.h"

using namespace wendril;
namespace keys = wendril::settingsKeys;

namespace {

class AppStateCredentialTest : public ::testing::Test {
 protected:
  AppState& make() {
    rig.state = std::make_unique<AppState>(*rig.settingsStore, secrets, rig.debugLog, rig.services());
    return *rig.state;
  }
  // Also answers the calls that answers lead to (a write's read-back).
  void answerSecrets() {
    while (secrets.heldCount() > 0) {
      secrets.answerAll();
      QCoreApplication::processEvents();
    }
  }
  bool logged(const QString& line) {
    return test::spinUntil([&] { return rig.logLines().contains(line); }, 5000);
  }

  test::CoordinatorRig rig;
  test::FakeSecretStore secrets;
};

TEST_F(AppStateCredentialTest, ConstructionNeverWaitsAndTheChatChordComesWhenTheKeyDoes) {
  secrets.stored.write(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  AppState& state = make();
  // Only what is needed is asked for: the chat key, for chat's default, and never with a prompt.
  ASSERT_EQ(secrets.calls.size(), 1);
  EXPECT_EQ(secrets.calls[0].operation, QStringLiteral("readWithoutPrompt"));
  EXPECT_EQ(secrets.calls[0].name, keys::fennowChatApiKey);
  EXPECT_FALSE(state.fennowChatEnabled());
  EXPECT_FALSE(rig.hotkeyMonitor.lastBindings.contains(ChordAction::fennowChat));
  EXPECT_EQ(state.fennowChatApiKey(), QString());

  QSignalSpy enabled(&state, &AppState::fennowChatEnabledChanged);
  QSignalSpy key(&state, &AppState::fennowChatApiKeyChanged);
  answerSecrets();
  EXPECT_TRUE(state.fennowChatEnabled());
  EXPECT_TRUE(rig.hotkeyMonitor.lastBindings.contains(ChordAction::fennowChat));
  EXPECT_EQ(enabled.count(), 1);
  EXPECT_EQ(key.count(), 1);
  EXPECT_EQ(state.fennowChatApiKey(), QStringLiteral("chat-key"));
  EXPECT_EQ(secrets.calls.size(), 1) << "read once, kept for the session";
}

TEST_F(AppStateCredentialTest, ChatSwitchedOffReadsNoKeyAtConstruction) {
  rig.settings.setValue(keys::fennowChatEnabled, false);
  make();
  EXPECT_TRUE(secrets.calls.isEmpty());
}

TEST_F(AppStateCredentialTest, LeftoversAreUsedAtOnceAndLeaveTheSettingsFileOnlyOnceStored) {
  rig.settings.setValue(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  rig.settings.setValue(keys::trelloApiKey, QStringLiteral("trello-key"));
  rig.settings.setValue(keys::trelloToken, QStringLiteral("trello-token"));
  AppState& state = make();
  EXPECT_EQ(state.fennowChatApiKey(), QStringLiteral("chat-key"));
  EXPECT_EQ(state.trelloToken(), QStringLiteral("trello-token"));
  EXPECT_TRUE(state.fennowChatEnabled());
  EXPECT_TRUE(state.isTrelloConfigured());
  // Moved on the app's own initiative: never where the secret service would ask for a password.
  for (const auto& call : secrets.calls) EXPECT_EQ(call.operation, QStringLiteral("writeWithoutPrompt"));

  // The app may quit now: the settings file still holds every credential.
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    EXPECT_TRUE(rig.settings.contains(name)) << name.toStdString();
  }
  answerSecrets();
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    EXPECT_FALSE(rig.settings.contains(name)) << name.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("Credential %1 is now in the secret service; the copy in the settings file is "
                                      "removed.")
                           .arg(name)));
  }
  for (const QString& line : rig.logLines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("chat-key")) || line.contains(QStringLiteral("trello-")))
        << line.toStdString();
  }
}

TEST_F(AppStateCredentialTest, ALeftoverTheSecretServiceRefusesStaysInTheSettingsFileAndTheLogSaysSo) {
  rig.settings.setValue(keys::trelloToken, QStringLiteral("trello-token"));
  AppState& state = make();
  secrets.failAll(QStringLiteral("Cannot create an item in a locked collection"));
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.settings.value(keys::trelloToken), QVariant(QStringLiteral("trello-token")));
  EXPECT_EQ(state.trelloToken(), QStringLiteral("trello-token"));
  EXPECT_TRUE(
      logged(QStringLiteral("Credential trelloToken stays in the settings file: Cannot create an item in a "
                            "locked collection. Moving it to the secret service is tried again at the next "
                            "start.")));
  for (const QString& line : rig.logLines()) EXPECT_FALSE(line.contains(QStringLiteral("kept in memory")));
}

}  // namespace
