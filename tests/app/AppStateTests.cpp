#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "CoordinatorRig.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/SettingsKeys.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "support/ManualClock.h"

using namespace wendril;
namespace keys = wendril::settingsKeys;

namespace {

class AppStateTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppState> make(SettingsStore& store) {
    rigs.push_back(std::make_unique<test::CoordinatorRig>(&store));
    return std::make_unique<AppState>(store, secrets, debugLog, rigs.back()->services());
  }
  std::unique_ptr<AppState> make() { return make(settings); }

  QTemporaryDir dir;
  test::ManualClock clock;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json")), &clock};
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  std::vector<std::unique_ptr<test::CoordinatorRig>> rigs;
};

TEST_F(AppStateTest, FreshStoreReadsTheDefaultsAndWritesBackTheMirroredSettings) {
  const auto state = make();
  EXPECT_EQ(state->status(), AppStatus::loading);
  EXPECT_EQ(rawValue(state->status()), QStringLiteral("Loading model..."));
  EXPECT_FALSE(state->isRecording());
  EXPECT_FALSE(state->errorMessage().has_value());
  EXPECT_FALSE(state->pipelineOwner.has_value());

  EXPECT_EQ(state->speechModel(), QStringLiteral("openai_whisper-small.en"));
  EXPECT_EQ(state->preferredLanguage(), QStringLiteral("auto"));
  EXPECT_TRUE(state->cleanupEnabled());
  EXPECT_TRUE(state->playSounds());
  EXPECT_TRUE(state->postPasteLearningEnabled());
  EXPECT_TRUE(state->pauseMediaWhileRecording());
  EXPECT_TRUE(state->fennowChatIncludeScreenContext());
  EXPECT_FALSE(state->frontmostWindowContextEnabled());
  EXPECT_FALSE(state->ignoreOtherSpeakers());
  EXPECT_FALSE(state->transcriptionLabEnabled());
  EXPECT_FALSE(state->fennowChatEnabled());
  EXPECT_EQ(state->cleanupBackend(), QStringLiteral("localModels"));
  EXPECT_EQ(state->fennowChatHost(), QString());
  EXPECT_EQ(state->fennowChatApiKey(), QString());
  EXPECT_EQ(state->trelloApiKey(), QString());
  EXPECT_EQ(state->trelloToken(), QString());
  EXPECT_EQ(state->trelloDefaultListId(), QString());

  state->builtInCleanupPrompt = QStringLiteral("Built-in prompt");
  EXPECT_EQ(state->cleanupPrompt(), QStringLiteral("Built-in prompt"));

  EXPECT_EQ(settings.value(keys::cleanupBackend), QVariant(QStringLiteral("localModels")));
  EXPECT_EQ(settings.value(keys::frontmostWindowContextEnabled), QVariant(false));
  EXPECT_EQ(settings.value(keys::postPasteLearningEnabled), QVariant(true));
  EXPECT_EQ(settings.value(keys::ignoreOtherSpeakers), QVariant(false));
  EXPECT_EQ(settings.value(keys::playSounds), QVariant(true));
  // Bound settings are not written until set.
  for (const QString& key : {keys::cleanupEnabled, keys::speechModel, keys::fennowChatEnabled}) {
    EXPECT_FALSE(settings.contains(key)) << key.toStdString();
  }
}

TEST_F(AppStateTest, EverySettingIsWrittenUnderItsKeyAndReadBackFromAnIniStore) {
  const QString ini = dir.filePath(QStringLiteral("Wendril.conf"));
  // The value each setter writes is the opposite of its default, so a wrong key or a lost
  // write shows up as the default on the second construction.
  const struct {
    QString key;
    std::function<void(AppState&)> set;
    std::function<QVariant(AppState&)> get;
    QVariant expected;
  } cases[] = {
      {keys::cleanupEnabled, [](AppState& s) { s.setCleanupEnabled(false); },
       [](AppState& s) { return QVariant(s.cleanupEnabled()); }, false},
      {keys::transcriptionLabEnabled, [](AppState& s) { s.setTranscriptionLabEnabled(true); },
       [](AppState& s) { return QVariant(s.transcriptionLabEnabled()); }, true},
      {keys::cleanupPrompt, [](AppState& s) { s.setCleanupPrompt(QStringLiteral("Fix the text.")); },
       [](AppState& s) { return QVariant(s.cleanupPrompt()); }, QStringLiteral("Fix the text.")},
      {keys::speechModel, [](AppState& s) { s.setSpeechModel(QStringLiteral("toolkit_parakeet-v3")); },
       [](AppState& s) { return QVariant(s.speechModel()); }, QStringLiteral("toolkit_parakeet-v3")},
      {keys::preferredLanguage, [](AppState& s) { s.setPreferredLanguage(QStringLiteral("de")); },
       [](AppState& s) { return QVariant(s.preferredLanguage()); }, QStringLiteral("de")},
      {keys::fennowChatHost, [](AppState& s) { s.setFennowChatHost(QStringLiteral("https://chat.example")); },
       [](AppState& s) { return QVariant(s.fennowChatHost()); }, QStringLiteral("https://chat.example")},
      {keys::fennowChatEnabled, [](AppState& s) { s.setFennowChatEnabled(true); },
       [](AppState& s) { return QVariant(s.fennowChatEnabled()); }, true},
      {keys::fennowChatIncludeScreenContext, [](AppState& s) { s.setFennowChatIncludeScreenContext(false); },
       [](AppState& s) { return QVariant(s.fennowChatIncludeScreenContext()); }, false},
      {keys::trelloDefaultListId, [](AppState& s) { s.setTrelloDefaultListId(QStringLiteral("list-7")); },
       [](AppState& s) { return QVariant(s.trelloDefaultListId()); }, QStringLiteral("list-7")},
      {keys::pauseMediaWhileRecording, [](AppState& s) { s.setPauseMediaWhileRecording(false); },
       [](AppState& s) { return QVariant(s.pauseMediaWhileRecording()); }, false},
      {keys::frontmostWindowContextEnabled, [](AppState& s) { s.setFrontmostWindowContextEnabled(true); },
       [](AppState& s) { return QVariant(s.frontmostWindowContextEnabled()); }, true},
      {keys::playSounds, [](AppState& s) { s.setPlaySounds(false); },
       [](AppState& s) { return QVariant(s.playSounds()); }, false},
      {keys::postPasteLearningEnabled, [](AppState& s) { s.setPostPasteLearningEnabled(false); },
       [](AppState& s) { return QVariant(s.postPasteLearningEnabled()); }, false},
      {keys::ignoreOtherSpeakers, [](AppState& s) { s.setIgnoreOtherSpeakers(true); },
       [](AppState& s) { return QVariant(s.ignoreOtherSpeakers()); }, true},
  };
  {
    IniSettingsStore store(ini);
    const auto state = make(store);
    for (const auto& c : cases) {
      c.set(*state);
      EXPECT_TRUE(store.contains(c.key)) << c.key.toStdString();
    }
  }
  IniSettingsStore store(ini);
  const auto state = make(store);
  for (const auto& c : cases) EXPECT_EQ(c.get(*state), c.expected) << c.key.toStdString();
}

TEST_F(AppStateTest, MirroredSettingsKeepTheirStoredValuesButTheBackendIsAlwaysLocalModels) {
  settings.setValue(keys::cleanupBackend, QStringLiteral("cloud"));
  settings.setValue(keys::playSounds, false);
  settings.setValue(keys::frontmostWindowContextEnabled, QStringLiteral("true"));
  const auto state = make();
  EXPECT_EQ(state->cleanupBackend(), QStringLiteral("localModels"));
  EXPECT_EQ(settings.value(keys::cleanupBackend), QVariant(QStringLiteral("localModels")));
  EXPECT_FALSE(state->playSounds());
  EXPECT_EQ(settings.value(keys::playSounds), QVariant(false));
  EXPECT_TRUE(state->frontmostWindowContextEnabled());

  // The in-memory value is the truth once constructed.
  settings.setValue(keys::playSounds, true);
  EXPECT_FALSE(state->playSounds());
  state->setCleanupBackend(QStringLiteral("other"));
  EXPECT_EQ(state->cleanupBackend(), QStringLiteral("localModels"));
}

TEST_F(AppStateTest, TurningLearningOffNotifiesWithTheNewValue) {
  const auto state = make();
  QSignalSpy spy(state.get(), &AppState::postPasteLearningEnabledChanged);
  state->setPostPasteLearningEnabled(false);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.first().first(), QVariant(false));
  EXPECT_EQ(settings.value(keys::postPasteLearningEnabled), QVariant(false));
}

TEST_F(AppStateTest, ChatIsEnabledByDefaultOnlyWhenAKeyWasPresentAtConstruction) {
  secrets.write(keys::fennowChatApiKey, QStringLiteral("key"));
  {
    const auto state = make();
    EXPECT_TRUE(state->fennowChatEnabled());
    state->setFennowChatEnabled(false);
  }
  EXPECT_FALSE(make()->fennowChatEnabled()) << "a written value wins over the key";

  settings.remove(keys::fennowChatEnabled);
  const auto state = make();
  secrets.remove(keys::fennowChatApiKey);
  state->setFennowChatApiKey(QString());
  EXPECT_TRUE(state->fennowChatEnabled()) << "decided once, when the key was first known";
}

TEST_F(AppStateTest, CredentialsLeftInTheSettingsStoreMoveToTheSecretStore) {
  settings.setValue(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  settings.setValue(keys::trelloApiKey, QStringLiteral("trello-key"));
  settings.setValue(keys::trelloToken, QStringLiteral("trello-token"));
  const auto state = make();
  for (const QString& name : {keys::fennowChatApiKey, keys::trelloApiKey, keys::trelloToken}) {
    EXPECT_FALSE(settings.contains(name)) << name.toStdString();
  }
  EXPECT_EQ(secrets.stored(keys::fennowChatApiKey), QStringLiteral("chat-key"));
  EXPECT_EQ(secrets.stored(keys::trelloApiKey), QStringLiteral("trello-key"));
  EXPECT_EQ(secrets.stored(keys::trelloToken), QStringLiteral("trello-token"));
  EXPECT_EQ(state->fennowChatApiKey(), QStringLiteral("chat-key"));
  EXPECT_TRUE(state->fennowChatEnabled());
}

TEST_F(AppStateTest, AFailingSecretStoreNeverLosesACredential) {
  settings.setValue(keys::trelloToken, QStringLiteral("trello-token"));
  settings.setValue(keys::fennowChatApiKey, QStringLiteral("chat-key"));
  secrets.failWrites = true;
  {
    const auto state = make();
    EXPECT_EQ(settings.value(keys::trelloToken), QVariant(QStringLiteral("trello-token")));
    EXPECT_EQ(state->trelloToken(), QStringLiteral("trello-token"));
    EXPECT_EQ(state->fennowChatApiKey(), QStringLiteral("chat-key"));
    EXPECT_TRUE(state->fennowChatEnabled());

    // A new value that the secret store refuses replaces the copy the settings store holds.
    state->setTrelloToken(QStringLiteral("newer-token"));
    EXPECT_EQ(state->trelloToken(), QStringLiteral("newer-token"));
  }
  // Once the secret store works again, the next read moves the value across.
  secrets.failWrites = false;
  const auto state = make();
  EXPECT_FALSE(settings.contains(keys::trelloToken));
  EXPECT_EQ(secrets.stored(keys::trelloToken), QStringLiteral("newer-token"));
  EXPECT_EQ(state->trelloToken(), QStringLiteral("newer-token"));
}

TEST_F(AppStateTest, CredentialSettersUseOnlyTheSecretStore) {
  secrets.write(keys::trelloApiKey, QStringLiteral("kept"));
  settings.setValue(keys::trelloApiKey, QString());
  const auto state = make();
  EXPECT_EQ(state->trelloApiKey(), QStringLiteral("kept")) << "an empty leftover does not blank the key";
  EXPECT_FALSE(settings.contains(keys::trelloApiKey));

  QSignalSpy spy(state.get(), &AppState::fennowChatApiKeyChanged);
  state->setFennowChatApiKey(QStringLiteral("typed"));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(settings.contains(keys::fennowChatApiKey));
  EXPECT_EQ(secrets.stored(keys::fennowChatApiKey), QStringLiteral("typed"));
  state->setFennowChatApiKey(QString());
  EXPECT_FALSE(secrets.stored(keys::fennowChatApiKey).has_value());
  EXPECT_EQ(state->fennowChatApiKey(), QString());
}

TEST_F(AppStateTest, InstalledLoggersWriteToTheDebugLog) {
  const auto state = make();
  state->debugLogger(DebugLogCategory::hotkey, QStringLiteral("plain"));
  state->sensitiveDebugLogger(DebugLogCategory::ocr, QStringLiteral("window text"));
  QCoreApplication::processEvents();
  ASSERT_EQ(debugLog.entries().size(), 1);
  EXPECT_EQ(debugLog.entries().first().message, QStringLiteral("plain"));
}

TEST_F(AppStateTest, StatusRawValues) {
  const std::pair<AppStatus, const char*> cases[] = {
      {AppStatus::ready, "Ready"},
      {AppStatus::loading, "Loading model..."},
      {AppStatus::recording, "Recording..."},
      {AppStatus::transcribing, "Transcribing..."},
      {AppStatus::cleaningUp, "Cleaning up..."},
      {AppStatus::error, "Error"},
  };
  for (const auto& [status, raw] : cases) EXPECT_EQ(rawValue(status), QString::fromLatin1(raw));
}

}  // namespace
