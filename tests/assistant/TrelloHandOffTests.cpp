/*
 * Follows a spoken command through the whole hand-off: it is parsed, a list is chosen from the
 * boards held in memory, the card is requested from a local server, and the outcome goes to a fake
 * chat window and two logs. The fixture plays the settings through callbacks, so a test changes a
 * member and the next call sees it. Each test then compares the server's requests, the window's
 * outcomes and the log lines, which shows as well what must not happen.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "FakeChatWindowController.h"
#include "assistant/TrelloHandOff.h"
#include "assistant/TrelloOutcome.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

const QString cardsPath = QStringLiteral("/1/cards");

class TrelloHandOffTest : public testing::Test {
 protected:
  TrelloHandOffTest() {
    // The callbacks capture this and read the member when they are called, so a key, token or
    // default list set later in a test still takes effect.
    handOff.trelloApiKey = [this] { return key; };
    handOff.trelloToken = [this] { return token; };
    handOff.trelloDefaultListId = [this] { return defaultList; };
    handOff.windowController = &panel;
    // The two logs are kept apart so that a test can tell whether a user's words landed in the
    // ordinary one.
    handOff.debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
    handOff.sensitiveDebugLogger = [this](DebugLogCategory, const QString& line) { sensitiveLines.append(line); };
    handOff.setTrelloBoards(
        {{"b-work", "Work", {{"w-todo", "To Do"}, {"w-doing", "Doing"}}}, {"b-home", "Home", {{"h-doing", "Doing"}}}});
  }

  // Reads the latest request only, decoded. With no request it returns an empty string, so a
  // comparison with "" proves something only beside another check that a request went out.
  QString cardQueryValue(const QString& name) const {
    const auto requests = server.receivedRequests();
    if (requests.isEmpty()) return {};
    return QUrlQuery(requests.last().target.section('?', 1)).queryItemValue(name, QUrl::FullyDecoded);
  }
  QString allLogText() const { return (logLines + sensitiveLines).join('\n'); }

  // Declared before handOff, whose initialiser needs the server's address.
  LocalHttpServer server;
  TrelloHandOff handOff{TrelloAPI(server.baseUrl())};
  FakeChatWindowController panel;
  QString key = QStringLiteral("trello-key-123");
  QString token = QStringLiteral("trello-token-456");
  QString defaultList;
  QStringList logLines;
  QStringList sensitiveLines;
};

TEST_F(TrelloHandOffTest, ACardGoesToTheSpokenBoardsListAndTheUserIsTold) {
  server.serveJson(cardsPath, R"({"id": "c1", "shortUrl": "https://trello.com/c/abc"})");
  awaitTask(handOff.sendToTrello("create a card called fix login in the home board under doing", "from the chat"));
  // Both boards have a list called Doing. The spoken "home board" is parsed as "Home Board" and
  // still finds the board Home, so the card goes to h-doing and not to w-doing.
  EXPECT_EQ(cardQueryValue("idList"), "h-doing");
  EXPECT_EQ(cardQueryValue("name"), "Fix login");
  EXPECT_EQ(cardQueryValue("desc"), "from the chat");
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::created);
  EXPECT_EQ(panel.outcomes[0].command, "create a card called fix login in the home board under doing");
  EXPECT_EQ(panel.outcomes[0].cardTitle, "Fix login");
  EXPECT_EQ(panel.outcomes[0].cardURL, "https://trello.com/c/abc");
  // The spoken words are the user's: only the sensitive log quotes them.
  EXPECT_EQ(sensitiveLines, QStringList({"Trello parsed: title=\"Fix login\" board=\"Home Board\" list=\"Doing\"",
                                         "Trello card created: \"Fix login\" → https://trello.com/c/abc"}));
  EXPECT_EQ(logLines, QStringList{"Trello card created."});
}

TEST_F(TrelloHandOffTest, WithoutBoardOrListTheWholeCommandPicksTheListAndNoDescriptionIsEmpty) {
  server.serveJson(cardsPath, R"({"id": "c1"})");
  defaultList = QStringLiteral("d-inbox");
  awaitTask(handOff.sendToTrello("add buy milk", std::nullopt));
  EXPECT_EQ(cardQueryValue("idList"), "d-inbox");
  EXPECT_EQ(cardQueryValue("desc"), "");
  // Created without a link is still created.
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::created);
  EXPECT_EQ(panel.outcomes[0].cardTitle, "Buy milk");
  EXPECT_EQ(panel.outcomes[0].cardURL, std::nullopt);
  EXPECT_TRUE(sensitiveLines.contains("Trello parsed: title=\"Buy milk\" board=\"auto\" list=\"auto\""));
  EXPECT_TRUE(sensitiveLines.contains("Trello card created: \"Buy milk\" → unknown"));
  EXPECT_EQ(logLines, QStringList{"Trello card created (no link returned)."});
}

TEST_F(TrelloHandOffTest, NoListMeansNoRequestAndTheUserIsTold) {
  // Empties the boards set by the fixture. As defaultList is empty too, nothing is left to choose
  // from.
  handOff.setTrelloBoards({});
  awaitTask(handOff.sendToTrello("add buy milk", std::nullopt));
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_EQ(logLines, QStringList{"Trello: no list found. Fetch boards in Settings first."});
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::noListFound);
}

TEST_F(TrelloHandOffTest, AFailedCardIsShownAndLoggedWithoutTheCredentials) {
  LocalHttpServer::Response refused;
  refused.status = 401;
  refused.body = "invalid token";
  server.serve(cardsPath, refused);
  awaitTask(handOff.sendToTrello("add x in work", std::nullopt));
  ASSERT_EQ(panel.outcomes.size(), 1);
  EXPECT_EQ(panel.outcomes[0].kind, TrelloOutcome::Kind::failed);
  EXPECT_EQ(panel.outcomes[0].error, TrelloError({TrelloError::Kind::apiError, "invalid token"}));
  EXPECT_EQ(logLines, QStringList{"Trello error: Trello API error: invalid token"});

  // Nothing listens here: the transport error must not quote the address.
  handOff.api.baseURL = QStringLiteral("http://127.0.0.1:9");
  awaitTask(handOff.sendToTrello("add x in work", std::nullopt));
  awaitTask(handOff.fetchTrelloBoards());
  // Two calls failed since the first outcome, but only the card adds one here; a failed fetch of
  // boards goes to the log alone.
  ASSERT_EQ(panel.outcomes.size(), 2);
  EXPECT_EQ(panel.outcomes[1].error->kind, TrelloError::Kind::transport);
  // Both logs are searched: the sensitive one may quote the user's words, but not the key or
  // token.
  for (const QString& secret : {key, token}) EXPECT_FALSE(allLogText().contains(secret)) << allLogText().toStdString();
}

TEST_F(TrelloHandOffTest, WithoutCredentialsNothingHappens) {
  for (const auto& [k, t] : {std::pair<QString, QString>{"key", ""}, {"", "token"}}) {
    key = k;
    token = t;
    // Either value missing is enough to switch the hand-off off. It then stays silent, with no log
    // line and no outcome, unlike a missing list, which the user is told about.
    EXPECT_FALSE(handOff.isTrelloConfigured());
    awaitTask(handOff.sendToTrello("add x", std::nullopt));
    awaitTask(handOff.fetchTrelloBoards());
  }
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_TRUE(logLines.isEmpty());
  EXPECT_TRUE(sensitiveLines.isEmpty());
  EXPECT_TRUE(panel.outcomes.isEmpty());
}

TEST_F(TrelloHandOffTest, FetchedBoardsReplaceTheOldOnesAndAFailureKeepsThem) {
  server.serveJson("/1/members/me/boards",
                   R"([{"id": "b1", "name": "One", "lists": [{"id": "l1", "name": "A"}, {"id": "l2", "name": "B"}]},
                       {"id": "b2", "name": "Two", "lists": [{"id": "l3", "name": "C"}]}])");
  awaitTask(handOff.fetchTrelloBoards());
  ASSERT_EQ(handOff.trelloBoards().size(), 2);
  // The lists are summed over the boards: two in One and one in Two make three.
  EXPECT_EQ(logLines, QStringList{"Trello: fetched 2 boards with 3 lists"});

  LocalHttpServer::Response broken;
  broken.status = 500;
  broken.body = "down";
  server.serve("/1/members/me/boards", broken);
  awaitTask(handOff.fetchTrelloBoards());
  // A failed fetch must leave the boards alone. If it cleared them, the next command without a
  // default list would find no list at all.
  EXPECT_EQ(handOff.trelloBoards().size(), 2);
  EXPECT_EQ(logLines.last(), "Trello fetch failed: Trello API error: down");
}

}  // namespace
