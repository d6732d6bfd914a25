/*
 * Drives an AppState over test doubles and a local HTTP server to check its chat recording, its
 * chat requests and its Trello hand-offs. The fixture builds the state late, so a test can first
 * store the settings, keys and server replies it needs. The chord handler toggles the recording,
 * sound goes in through the fake engine, and results are read from the session, the panel, the log
 * and the requests the server received. With held secrets, reads stay open until answerSecrets, so
 * a test can look at the time before a key is known.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "FakeChatWindowController.h"
#include "app/AppState.h"
#include "app/CleanupPass.h"
#include "app/CoordinatorRig.h"
#include "app/CredentialCache.h"
#include "app/PermissionChecker.h"
#include "assistant/ContextBundlerRecording.h"
#include "assistant/FennowChatSession.h"
#include "assistant/TrelloAPI.h"
#include "assistant/TrelloHandOff.h"
#include "assistant/ZoBackend.h"
#include "support/Await.h"
#include "support/FakeLeftClickMonitor.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWindowList.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// The coordinator's chat side over doubles: its own fake microphone, the panel and the desktop.
class AppStateChatTest : public testing::Test {
 protected:
  void SetUp() override {
    // The permission checks are shared by the whole process. The present ones are kept here and
    // put back in TearDown, or later tests would see the granted answers set below.
    savedPermissions = PermissionChecker::current();
    PermissionChecks& checks = PermissionChecker::current();
    checks.microphoneStatus = [] { return MicrophoneAuthorization::granted; };
    checks.isAccessibilityTrusted = [] { return true; };
    // 16000 samples a second, one channel, float samples. The buffers the tests deliver take their
    // format from this field, so both sides agree.
    chatEngines.inputFormat = AudioFormat{16000, 1, AudioCommonFormat::float32, true};
    // Trello calls go to the local server, so its list of requests shows what was sent and what
    // was not.
    rig.settings.setValue(TrelloAPI::baseURLKey, server.baseUrl());
  }
  void TearDown() override {
    // The state holds pointers to the panel, the window list and the click monitor, and may use
    // heldSecrets. These are declared after rig and so are destroyed before it, which is why the
    // state has to go here and not together with rig.
    rig.state.reset();
    PermissionChecker::current() = savedPermissions;
  }

  // Builds the state from whatever the fixture holds at this moment. A second call would destroy
  // the first state and leave the reference returned for it dangling.
  AppState& make() {
    AppServices services = rig.services();
    services.chatAssistant = {.frontmostApplication = &rig.frontmost,
                              .windowList = &windowList,
                              .leftClickMonitor = &clicks,
                              .scheduler = &rig.scheduler,
                              .makeAudioRecorder =
                                  [this] {
                                    auto recorder = std::make_unique<AudioRecorder>(chatEngines.factory(),
                                                                                    rig.converters.factory());
                                    // Finishes at once, so the recorder's pauses cost the test no
                                    // time.
                                    recorder->sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
                                    recorder->printLine = [](const QString&) {};
                                    return recorder;
                                  },
                              .windowController = &panel};
    // Uses the held store if makeWithHeldSecrets has chosen it, otherwise the rig's own store.
    rig.state = std::make_unique<AppState>(*rig.settingsStore, secretStore ? *secretStore : rig.secrets, rig.debugLog,
                                           std::move(services));
    return *rig.state;
  }
  // A secret service that answers only when the test says so.
  AppState& makeWithHeldSecrets() {
    // Has to be set before make, which hands the store to the state's constructor.
    secretStore = &heldSecrets;
    return make();
  }
  void answerSecrets() {
    heldSecrets.answerAll();
    // Lets the code that waits on the answers run before the caller checks anything.
    QCoreApplication::processEvents();
  }
  void chatOverALockedKeyring(bool declines, const QString& reply);
  void trelloOverALockedKeyring(bool declines);
  // Delivers one buffer and then calls the chord handler again, which ends the recording, so a
  // recording must already be running. 3200 frames at 16000 a second are 0.2 seconds of sound. A
  // failed ASSERT in here leaves this helper but not the test that called it.
  void record(AppState& state) {
    AudioPCMBuffer buffer;
    buffer.format = chatEngines.inputFormat;
    buffer.frameLength = 3200;
    buffer.floatData.assign(3200, 0.2f);
    ASSERT_TRUE(chatEngines.current()->deliver(buffer));
    state.handleFennowChatStart();
  }

  CoordinatorRig rig;
  FakeAudioEngineFactory chatEngines;
  FakeWindowList windowList;
  FakeLeftClickMonitor clicks;
  FakeChatWindowController panel;
  LocalHttpServer server;
  PermissionChecks savedPermissions;
  test::FakeSecretStore heldSecrets;
  // Not owned. Null makes make fall back to rig.secrets.
  SecretStore* secretStore = nullptr;
};

// One handler serves both start and stop: the first call starts a recording, the second ends it,
// and with the chat turned off the third starts nothing.
TEST_F(AppStateChatTest, TheChatChordTogglesARecordingBesideTheDictation) {
  rig.secrets.write("fennowChatApiKey", "k");
  AppState& state = make();
  state.setFennowChatEnabled(true);
  state.setStatus(AppStatus::ready);
  FennowChatSession& session = state.fennowChatSession();
  // A future that is already complete, so the recording becomes the command "hello" without a
  // speech engine.
  session.transcribe = [](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>("hello")); };
  // Without a provider the transcribed text is taken as it is and can be compared exactly.
  session.cleanupProvider = nullptr;

  state.handleFennowChatStart();
  ASSERT_TRUE(state.contextBundler->isRecording());
  EXPECT_TRUE(session.isRecording());
  EXPECT_EQ(panel.shows, 1);
  EXPECT_EQ(panel.shownSession, &session);
  // The dictation's status and pipeline are not the chat's.
  EXPECT_EQ(state.status(), AppStatus::ready);
  EXPECT_FALSE(state.pipelineOwner);

  // Turned off meanwhile: the stop still works and the chord is then dropped.
  state.setFennowChatEnabled(false);
  // The binding stays while the recording runs, because the same chord is needed to end it.
  EXPECT_TRUE(state.chordBindings().contains(ChordAction::fennowChat));
  AudioPCMBuffer buffer;
  buffer.format = chatEngines.inputFormat;
  buffer.frameLength = 3200;
  buffer.floatData.assign(3200, 0.2f);
  ASSERT_TRUE(chatEngines.current()->deliver(buffer));
  state.handleFennowChatStart();
  EXPECT_FALSE(state.contextBundler->isRecording());
  // With the recording over, the postponed removal has reached the hotkey monitor.
  EXPECT_FALSE(rig.hotkeyMonitor.lastBindings.contains(ChordAction::fennowChat));
  // The rest of the stop runs on the event loop. The session is read after the panel's restore,
  // when the command is in place.
  ASSERT_TRUE(spinUntil([&] { return panel.restores == 1; }));
  EXPECT_EQ(session.capturedCommand(), "hello");
  EXPECT_TRUE(session.isReviewingContext());

  // Off: the chord does nothing.
  state.handleFennowChatStart();
  EXPECT_FALSE(state.contextBundler->isRecording());
  // Still one: the chord that was ignored did not bring the panel up again.
  EXPECT_EQ(panel.shows, 1);
}

TEST_F(AppStateChatTest, TheSpokenCommandIsCleanedWithoutWindowContext) {
  rig.secrets.write("fennowChatApiKey", "k");
  AppState& state = make();
  // The outer optional tells whether the cleanup ran at all, the inner one is the window text it
  // was given. A single optional could not tell "not called" from "called without text".
  std::optional<std::optional<QString>> windowTextSeen;
  state.cleanupPass->cleanedTranscriptionResultOverride =
      [&](QString raw, std::optional<QString> windowText) -> QCoro::Task<CleanupPassResult> {
    windowTextSeen = windowText;
    co_return CleanupPassResult{raw + " (clean)", {}, true, false};
  };
  FennowChatSession& session = state.fennowChatSession();
  session.transcribe = [](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>("ask")); };
  // Enters at the step after the recording. One sample is enough, since the transcription is
  // replaced.
  awaitTask(session.processRecording({0.1f}));
  // "ask" went in and "ask (clean)" came out, so the session's own cleanup provider, left in place
  // here, leads to the state's cleanupPass.
  EXPECT_EQ(session.capturedCommand(), "ask (clean)");
  ASSERT_TRUE(windowTextSeen);
  EXPECT_EQ(*windowTextSeen, std::nullopt);
}

// A backend needs both the host and the key: with neither, or with the host alone, the result is
// null.
TEST_F(AppStateChatTest, TheChatBackendFollowsTheCurrentHostAndKey) {
  AppState& state = make();
  EXPECT_EQ(state.makeFennowChatBackend(), nullptr);
  state.setFennowChatHost("https://zo.example.com/");
  EXPECT_EQ(state.makeFennowChatBackend(), nullptr);
  state.setFennowChatApiKey("sk-1");
  auto backend = std::dynamic_pointer_cast<ZoBackend>(state.makeFennowChatBackend());
  ASSERT_TRUE(backend);
  // The host is passed on as it was entered, with its slash at the end.
  EXPECT_EQ(backend->host, "https://zo.example.com/");
  EXPECT_EQ(backend->apiKey, "sk-1");
  // The session asks anew at every send.
  EXPECT_TRUE(state.fennowChatSession().backendProvider());
  state.setFennowChatHost("");
  // The provider was not set again, so null here shows that it looks at the host when it is called
  // and not when the session is made.
  EXPECT_EQ(state.fennowChatSession().backendProvider(), nullptr);
}

TEST_F(AppStateChatTest, StartUpConnectsTheTrelloHooksAndFetchesTheBoards) {
  // One board with one list. The command further down names both, and the card has to carry the
  // list's id.
  server.serveJson("/1/members/me/boards",
                   R"([{"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "Doing"}]}])");
  server.serveJson("/1/cards", R"({"id": "c1", "shortUrl": "https://trello.com/c/1"})");
  rig.secrets.write("trelloApiKey", "tk");
  rig.secrets.write("trelloToken", "tt");
  AppState& state = make();
  auto initialization = state.initialize();
  // The boards and the end of start-up are waited for separately, so the test does not depend on
  // which comes first.
  ASSERT_TRUE(spinUntil([&] { return state.trelloHandOff->trelloBoards().size() == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  EXPECT_TRUE(panel.isTrelloConfigured());
  // The panel's own lines reach the debug log.
  EXPECT_TRUE(panel.debugLogger);
  ASSERT_TRUE(panel.onSendToTrello);
  // Matched against the fetched boards without regard to case: "in work" picks the board Work,
  // "under doing" its list Doing with the id l1. What stands between "add" and "in work" becomes
  // the title, with a capital first letter.
  panel.onSendToTrello("add call the printer guy in work under doing", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return !panel.outcomes.isEmpty(); }));
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::created);
  EXPECT_EQ(panel.outcomes[0].cardTitle, "Call the printer guy");
  EXPECT_EQ(panel.outcomes[0].cardURL, "https://trello.com/c/1");
  // The spoken words stay out of the log that is kept.
  for (const QString& line : rig.logLines()) EXPECT_FALSE(line.contains("printer")) << line.toStdString();
  // The list id travels in the query, so the part after the first question mark is taken out and
  // parsed.
  const QString query = server.receivedRequests().last().target.section('?', 1);
  EXPECT_EQ(QUrlQuery(query).queryItemValue("idList"), "l1");

  // The token gone: the panel is told Trello is off and nothing more is sent.
  state.setTrelloToken("");
  EXPECT_FALSE(panel.isTrelloConfigured());
  // Counted after the token is cleared, so a request from here on would show as a difference.
  const auto sent = server.receivedRequests().size();
  panel.onSendToTrello("add x", std::nullopt);
  // Awaited to its end, so the count below covers a direct fetch as well as the hand-off.
  awaitTask(state.fetchTrelloBoards());
  EXPECT_EQ(server.receivedRequests().size(), sent);
}

// The key alone is not enough to fetch the boards. A missing token is also no error, so no log
// line begins with "Trello".
TEST_F(AppStateChatTest, WithoutTheTokenStartUpFetchesNothing) {
  rig.secrets.write("trelloApiKey", "tk");
  AppState& state = make();
  auto initialization = state.initialize();
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  // Gives a request started at the end of start-up a chance to arrive before the list is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_FALSE(panel.isTrelloConfigured());
  for (const QString& line : rig.logLines()) EXPECT_FALSE(line.startsWith("Trello")) << line.toStdString();
}

TEST_F(AppStateChatTest, AChatChordBeforeTheKeyIsReadRecordsAndTheRequestWaitsForTheKey) {
  server.serveJson("/zo/ask", R"({"output": "answer"})");
  // Written to the store behind the held one: the value is there, but a read does not return it
  // until answerSecrets.
  heldSecrets.stored.write("fennowChatApiKey", "late-key");
  rig.settings.setValue("fennowChatEnabled", true);
  rig.settings.setValue("fennowChatHost", server.baseUrl());
  AppState& state = makeWithHeldSecrets();
  // This test does not run initialize, so it sets the status itself.
  state.setStatus(AppStatus::ready);
  FennowChatSession& session = state.fennowChatSession();
  session.transcribe = [](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>("hi")); };
  session.cleanupProvider = nullptr;

  state.handleFennowChatStart();
  ASSERT_TRUE(state.contextBundler->isRecording()) << "the chord works while the secret service is silent";
  record(state);
  ASSERT_TRUE(spinUntil([&] { return panel.restores == 1; }));
  auto sending = session.send("hi", std::nullopt);
  // Turns the event loop, so a request that did not wait for the key would have had its chance to
  // go out.
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.receivedRequests().isEmpty()) << "nothing goes out without the key";

  answerSecrets();
  ASSERT_TRUE(spinUntil([&] { return sending.isReady(); }));
  ASSERT_EQ(server.receivedRequests().size(), 1);
  // The key was still unknown when send was called, so this header shows that the request was put
  // together after the answer.
  EXPECT_EQ(server.receivedRequests()[0].header("Authorization"), "Bearer late-key");
  EXPECT_EQ(session.messages().last().text, "answer");
}

TEST_F(AppStateChatTest, AKeyTheSecretServiceNeverGivesEndsTheRequestWithAClearError) {
  server.serveJson("/zo/ask", R"({"output": "answer"})");
  rig.settings.setValue("fennowChatHost", server.baseUrl());
  AppState& state = makeWithHeldSecrets();
  // No waiting time at all, so a store that stays silent leads to the error without slowing the
  // test.
  state.chatApiKeyWaitLimit = std::chrono::milliseconds(0);
  FennowChatSession& session = state.fennowChatSession();
  awaitTask(session.send("hi", std::nullopt));
  EXPECT_EQ(session.messages().last().text,
            "Error: The chat API key has not come from the secret service yet. Nothing was sent.");
  EXPECT_TRUE(server.receivedRequests().isEmpty());

  // A secret service that says it cannot read the key: no recording, as without a key.
  heldSecrets.failAll("No keychain service available");
  QCoreApplication::processEvents();
  state.setFennowChatEnabled(true);
  state.handleFennowChatStart();
  EXPECT_FALSE(state.contextBundler->isRecording());
}

// Starts over a keyring that holds the chat key and the Trello credentials, locked, and sends a
// chat; the user unlocks the keyring when asked, or declines.
void AppStateChatTest::chatOverALockedKeyring(bool declines, const QString& reply) {
  server.serveJson("/zo/ask", R"({"output": "answer"})");
  heldSecrets.stored.write("fennowChatApiKey", "locked-key");
  heldSecrets.stored.write("trelloApiKey", "tk");
  heldSecrets.stored.write("trelloToken", "tt");
  // Locked is not the same as absent: a read without a prompt brings no value but does tell that
  // the keyring is locked. The next line sets how the later read with a prompt ends.
  heldSecrets.stored.locked = true;
  heldSecrets.stored.declinesUnlock = declines;
  rig.settings.setValue("fennowChatHost", server.baseUrl());
  AppState& state = makeWithHeldSecrets();
  auto initialization = state.initialize();
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  answerSecrets();
  // A second round, for reads that were made when the first answers came in.
  answerSecrets();

  // Start-up asked nothing that shows a password dialog, and the key counts as present.
  for (const auto& call : heldSecrets.calls) EXPECT_EQ(call.operation, "readWithoutPrompt");
  EXPECT_EQ(state.credentials->availability("fennowChatApiKey"), CredentialCache::Availability::locked);
  // This test stores nothing for the setting itself, and the locked key does not hold the chat
  // back.
  EXPECT_TRUE(state.fennowChatEnabled());
  EXPECT_TRUE(rig.hotkeyMonitor.lastBindings.contains(ChordAction::fennowChat));

  FennowChatSession& session = state.fennowChatSession();
  session.transcribe = [](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>("hi")); };
  session.cleanupProvider = nullptr;
  state.handleFennowChatStart();
  ASSERT_TRUE(state.contextBundler->isRecording());
  record(state);
  ASSERT_TRUE(spinUntil([&] { return panel.restores == 1; }));
  EXPECT_FALSE(std::any_of(heldSecrets.calls.cbegin(), heldSecrets.calls.cend(), [](const auto& call) {
    return call.operation == "read";
  })) << "the recording itself does not unlock";

  // The send needs the key: the keyring is asked to open, and the request waits for the user.
  auto sending = session.send("hi", std::nullopt);
  QCoreApplication::processEvents();
  ASSERT_FALSE(heldSecrets.calls.isEmpty());
  EXPECT_EQ(heldSecrets.calls.last().operation, "read");
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  // Settles the read that prompts, with the key or with a refusal, depending on declines.
  answerSecrets();
  ASSERT_TRUE(spinUntil([&] { return sending.isReady(); }));
  EXPECT_EQ(session.messages().last().text, reply);
  // A refusal leaves the key marked as locked, not as missing, so a later send can ask for it
  // again.
  if (declines) {
    EXPECT_TRUE(server.receivedRequests().isEmpty());
    EXPECT_EQ(state.credentials->availability("fennowChatApiKey"), CredentialCache::Availability::locked);
    EXPECT_TRUE(rig.hotkeyMonitor.lastBindings.contains(ChordAction::fennowChat)) << "the chord stays";
  } else {
    ASSERT_EQ(server.receivedRequests().size(), 1);
    EXPECT_EQ(server.receivedRequests()[0].header("Authorization"), "Bearer locked-key");
    // The keyring is open now: the Trello credentials in it are read without a prompt.
    answerSecrets();
    EXPECT_EQ(state.trelloToken(), "tt");
  }
}

TEST_F(AppStateChatTest, AKeyInALockedKeyringKeepsTheChordAndIsReadWhenTheChatSends) {
  chatOverALockedKeyring(false, "answer");
}

TEST_F(AppStateChatTest, AKeyringTheUserLeavesLockedEndsTheChatRequestAndKeepsTheChord) {
  chatOverALockedKeyring(true, "Error: The chat API key is in a keyring that was not unlocked. Nothing was sent.");

  // Unlocked for the next request: the error line before it stays in the app.
  heldSecrets.stored.declinesUnlock = false;
  FennowChatSession& session = rig.state->fennowChatSession();
  // The same session goes on, so its history already holds "hi" and the error line.
  auto again = session.send("again", std::nullopt);
  QCoreApplication::processEvents();
  answerSecrets();
  ASSERT_TRUE(spinUntil([&] { return again.isReady(); }));
  // One request in all, since the declined attempt sent none.
  ASSERT_EQ(server.receivedRequests().size(), 1);
  const QString input = QJsonDocument::fromJson(server.receivedRequests()[0].body).object().value("input").toString();
  // From the failed exchange "hi" is passed on as an earlier user line, while the error reply is
  // left out. The new text follows after a blank line.
  EXPECT_EQ(input, "Previous conversation:\n**You:** hi\n\nagain");
  EXPECT_EQ(session.messages().last().text, "answer");
}

// Starts over a keyring that holds the Trello credentials, locked, and hands a command to Trello;
// the user unlocks the keyring when asked, or declines.
void AppStateChatTest::trelloOverALockedKeyring(bool declines) {
  server.serveJson("/1/members/me/boards",
                   R"([{"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "Doing"}]}])");
  server.serveJson("/1/cards", R"({"id": "c1", "shortUrl": "https://trello.com/c/1"})");
  heldSecrets.stored.write("trelloApiKey", "tk");
  heldSecrets.stored.write("trelloToken", "tt");
  heldSecrets.stored.locked = true;
  heldSecrets.stored.declinesUnlock = declines;
  AppState& state = makeWithHeldSecrets();
  auto initialization = state.initialize();
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  answerSecrets();

  // Start-up asked nothing that shows a password dialog and fetched nothing; the panel offers
  // Trello, since the credentials are there.
  for (const auto& call : heldSecrets.calls) EXPECT_EQ(call.operation, "readWithoutPrompt");
  EXPECT_EQ(state.credentials->availability("trelloToken"), CredentialCache::Availability::locked);
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_TRUE(panel.isTrelloConfigured());

  // The hand-off needs them: the keyring is asked to open, once, and the card waits for the user.
  panel.onSendToTrello("add call the printer guy in work under doing", std::nullopt);
  QCoreApplication::processEvents();
  ASSERT_FALSE(heldSecrets.calls.isEmpty());
  EXPECT_EQ(heldSecrets.calls.last().operation, "read");
  // The API key is asked for first. A refusal at this point ends the hand-off before the token is
  // asked for.
  EXPECT_EQ(heldSecrets.calls.last().name, "trelloApiKey");
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  // Answers on each turn, because one answer can lead to the next read, such as the token after
  // the key. A single round could leave the hand-off waiting.
  ASSERT_TRUE(spinUntil([&] {
    heldSecrets.answerAll();
    return !panel.outcomes.isEmpty();
  }));
  ASSERT_EQ(panel.outcomes.size(), 1);
  // Counts the reads that can show a password dialog and leaves out the readWithoutPrompt calls of
  // start-up.
  const auto unlocks = std::count_if(heldSecrets.calls.cbegin(), heldSecrets.calls.cend(),
                                     [](const auto& call) { return call.operation == "read"; });
  if (declines) {
    EXPECT_EQ(unlocks, 1) << "declined once, not asked again for the token";
    EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::failed);
    EXPECT_EQ(panel.outcomes[0].detail(),
              "Your Trello key and token are in a keyring that was not unlocked. Nothing was sent.");
    EXPECT_TRUE(
        rig.logLines().contains("Trello error: The Trello key and token are in a keyring that was not unlocked."));
    EXPECT_TRUE(server.receivedRequests().isEmpty());
    EXPECT_TRUE(panel.isTrelloConfigured()) << "offered again: the next hand-off asks again";
  } else {
    // The boards start-up could not fetch come first, then the card.
    EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::created);
    // The hand-off fetches the boards once and takes the list id checked below from them.
    EXPECT_EQ(server.requestCount("/1/members/me/boards"), 1);
    // The boards were requested before the card, so the last request is the card.
    const QString query = server.receivedRequests().last().target.section('?', 1);
    EXPECT_EQ(QUrlQuery(query).queryItemValue("idList"), "l1");
    EXPECT_EQ(QUrlQuery(query).queryItemValue("token"), "tt");
    EXPECT_EQ(state.credentials->availability("trelloToken"), CredentialCache::Availability::known);
  }
}

TEST_F(AppStateChatTest, TrelloCredentialsInALockedKeyringAreReadWhenACardIsHandedOff) {
  trelloOverALockedKeyring(false);
}

TEST_F(AppStateChatTest, AKeyringTheUserLeavesLockedEndsTheTrelloHandOffWithAClearOutcome) {
  trelloOverALockedKeyring(true);
}

// A quit while a chat and a card wait for their replies ends both at once, with what waited on
// them: nothing is left suspended for the sanitizer build to find at exit, and nothing goes out
// after.
TEST_F(AppStateChatTest, AQuitEndsTheChatAndTheCardStillWaitingForTheirReplies) {
  LocalHttpServer::Response unanswered;
  // Answered only when the server stops, at the test's end.
  unanswered.delay = std::chrono::hours(1);
  unanswered.contentType = "application/json";
  unanswered.body = R"({"output": "late"})";
  server.serve("/zo/ask", unanswered);
  unanswered.body = R"({"id": "c1", "shortUrl": "https://trello.com/c/1"})";
  server.serve("/1/cards", unanswered);
  // The boards are answered at once, because the hand-off needs them before it can send the card.
  server.serveJson("/1/members/me/boards",
                   R"([{"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "Doing"}]}])");
  rig.secrets.write("fennowChatApiKey", "k");
  rig.secrets.write("trelloApiKey", "tk");
  rig.secrets.write("trelloToken", "tt");
  rig.settings.setValue("fennowChatHost", server.baseUrl());
  AppState& state = make();
  auto initialization = state.initialize();
  ASSERT_TRUE(spinUntil([&] { return state.trelloHandOff->trelloBoards().size() == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  FennowChatSession& session = state.fennowChatSession();
  session.cleanupProvider = nullptr;
  auto asking = session.send("hi", std::nullopt);
  panel.onSendToTrello("add call the printer guy in work under doing", std::nullopt);
  // Both requests must have reached the server, or the quit would meet work that had not sent
  // anything yet.
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/zo/ask") == 1 && server.requestCount("/1/cards") == 1; }));
  // Neither may have ended by now, or the checks after the quit would prove nothing.
  EXPECT_FALSE(asking.isReady());
  EXPECT_TRUE(panel.outcomes.isEmpty());

  state.shutdown();
  // Checked without turning the event loop, so shutdown must have ended the waiting send before it
  // returned.
  EXPECT_TRUE(asking.isReady());
  EXPECT_TRUE(session.messages().last().text.startsWith("Error:")) << session.messages().last().text.toStdString();
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::failed);
  // Two stands for the chat request and the card. The boards request was answered earlier and is
  // not counted.
  EXPECT_TRUE(rig.logLines().contains("Quitting: 2 chat or Trello request(s) under way were cancelled."));

  // Calls made after the quit still come to an end: the send becomes ready and the hand-off gives
  // a second outcome, while the server's counts stay at one each.
  auto late = session.send("again", std::nullopt);
  panel.onSendToTrello("add x", std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return late.isReady() && panel.outcomes.size() == 2; }));
  EXPECT_EQ(server.requestCount("/zo/ask"), 1);
  EXPECT_EQ(server.requestCount("/1/cards"), 1);
}

TEST_F(AppStateChatTest, StartUpDoesNotWaitForTheSecretServiceAndFetchesTheBoardsOnceItAnswers) {
  // A board without lists is enough, since no card is made in this test.
  server.serveJson("/1/members/me/boards", R"([{"id": "b1", "name": "Work", "lists": []}])");
  heldSecrets.stored.write("trelloApiKey", "tk");
  heldSecrets.stored.write("trelloToken", "tt");
  AppState& state = makeWithHeldSecrets();
  auto initialization = state.initialize();
  ASSERT_TRUE(spinUntil([&] { return !state.isInitializing; }));
  EXPECT_EQ(state.status(), AppStatus::ready);
  EXPECT_FALSE(panel.isTrelloConfigured()) << "not yet known, and asking does not wait";
  EXPECT_TRUE(server.receivedRequests().isEmpty());

  answerSecrets();
  // The answered reads set off the fetch by themselves; the test makes no call for it.
  ASSERT_TRUE(spinUntil([&] { return state.trelloHandOff->trelloBoards().size() == 1; }));
  EXPECT_TRUE(panel.isTrelloConfigured());
  // One fetch, although two credentials were answered.
  EXPECT_EQ(server.requestCount("/1/members/me/boards"), 1);
}

}  // namespace
