/*
 * Runs the Trello client against an HTTP server inside the test process and checks both ends: what
 * was sent, read back from the server's recorded requests, and what the caller got, a value or a
 * typed error. A test registers the reply for a path first, then waits for the client's task, then
 * reads the record; without the first step the request would find nothing to answer it. The
 * transport and address tests build their own clients, because the base address is what they vary.
 * The list resolution tests need no server: they pass boards straight to the static functions that
 * turn spoken names into a list id.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "assistant/TrelloAPI.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
using wendril::test::awaitTask;
using wendril::test::LocalHttpServer;

namespace {

const QString boardsPath = QStringLiteral("/1/members/me/boards");
const QString cardsPath = QStringLiteral("/1/cards");

// Labels the body as JSON whatever it holds. A test that needs its bytes to travel uncompressed
// has to change contentType afterwards, as the large replies below do.
LocalHttpServer::Response reply(int status, QByteArray body) {
  LocalHttpServer::Response response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = "application/json";
  return response;
}

// GoogleTest builds a new fixture for each test, so the record of requests starts empty and the
// counts below cover one test alone.
class TrelloAPITest : public testing::Test {
 protected:
  // Must stay declared before api: members are initialised in declaration order, and api takes its
  // address from the running server.
  LocalHttpServer server;
  TrelloAPI api{server.baseUrl()};
};

TEST_F(TrelloAPITest, FetchesBoardsWithTheirOpenListsAndSkipsMalformedEntries) {
  // A board needs an id and a name, so b2 is dropped. Lists are optional: b3 has none and b4 has a
  // string in their place, and both stay with an empty list. Within b1 the entry without an id
  // goes, while l1 and l2 around it are kept in order.
  server.serveJson(boardsPath, R"([
    {"id": "b1", "name": "Work", "lists": [{"id": "l1", "name": "To Do"}, {"name": "no id"}, {"id": "l2", "name": "Done"}]},
    {"id": "b2"},
    {"id": "b3", "name": "Home"},
    {"id": "b4", "name": "Odd", "lists": "none"}
  ])");
  const auto result = awaitTask(api.fetchBoards("key", "token"));
  ASSERT_TRUE(result.ok());
  const QList<TrelloBoard> expected = {
      {"b1", "Work", {{"l1", "To Do"}, {"l2", "Done"}}},
      {"b3", "Home", {}},
      {"b4", "Odd", {}},
  };
  EXPECT_EQ(*result.value, expected);

  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "GET");
  // The whole target is compared, so the order of the parameters counts too. One request brings
  // the boards together with their open lists.
  EXPECT_EQ(requests[0].target, boardsPath + "?key=key&token=token&fields=name&lists=open&list_fields=name");
}

TEST_F(TrelloAPITest, FetchFailuresAreTypedErrors) {
  struct Case {
    int status;
    QByteArray body;
    TrelloError expected;
  };
  // A 200 with the wrong shape is an invalid response, and so is an array of plain numbers, unlike
  // an array of objects that merely lack fields. For an error status the body becomes the message,
  // even when it is empty; the fixed text is used only for bytes that are not UTF-8, such as 0xff,
  // which never occurs in it.
  const Case cases[] = {
      {200, R"({"boards": []})", {TrelloError::Kind::invalidResponse, {}}},
      {200, "not json", {TrelloError::Kind::invalidResponse, {}}},
      {200, R"([1, 2])", {TrelloError::Kind::invalidResponse, {}}},
      {401, "invalid key", {TrelloError::Kind::apiError, "invalid key"}},
      {500, "", {TrelloError::Kind::apiError, ""}},
      {502, "\xff\xfe\xfd", {TrelloError::Kind::apiError, "Failed to fetch boards"}},
  };
  for (const Case& c : cases) {
    // Replaces the reply that the round before left on the same path.
    server.serve(boardsPath, reply(c.status, c.body));
    const auto result = awaitTask(api.fetchBoards("key", "token"));
    // The error is an optional read on the next line, so a success has to end the test here.
    ASSERT_FALSE(result.ok()) << c.status << " " << c.body.toStdString();
    EXPECT_EQ(*result.error, c.expected) << c.status << " " << c.body.toStdString();
  }
  EXPECT_EQ(TrelloError({TrelloError::Kind::apiError, "invalid key"}).localizedDescription(),
            "Trello API error: invalid key");
}

TEST_F(TrelloAPITest, RepliesBeyondTheirCapAreRefusedUnread) {
  // Boards padded to exactly the cap are still read.
  const QByteArray board = R"([{"id": "b1", "name": "Work"}])";
  // The JSON takes 30 bytes and spaces fill the rest up to the cap. Blanks after a JSON value are
  // legal, so the body still parses, and the test shows that the cap itself is allowed and only a
  // larger reply is refused.
  server.serveJson(boardsPath, board + QByteArray(TrelloAPI::maxBoardsReplyBytes - board.size(), ' '));
  const auto atCap = awaitTask(api.fetchBoards("key", "token"));
  ASSERT_TRUE(atCap.ok());
  EXPECT_EQ(atCap.value->size(), 1);

  const QString boardsTooLarge = "Trello's reply is larger than 4 MB; it was not read.";
  // Sent as it is: the local server would compress a JSON reply, and Qt 6.4 cuts some large
  // compressed replies short, whatever the cap.
  LocalHttpServer::Response announcedBoards = reply(200, QByteArray(TrelloAPI::maxBoardsReplyBytes + 1, ' '));
  announcedBoards.contentType = "application/octet-stream";
  LocalHttpServer::Response streamedBoards;
  // No length announced: the cut comes while the reply streams in.
  streamedBoards.chunks = QList<QByteArray>(5, QByteArray(1024 * 1024, ' '));
  for (const LocalHttpServer::Response& response : {announcedBoards, streamedBoards}) {
    SCOPED_TRACE(response.chunks.isEmpty() ? "announced" : "streamed");
    server.serve(boardsPath, response);
    const auto boards = awaitTask(api.fetchBoards("key", "token"));
    ASSERT_FALSE(boards.ok());
    EXPECT_EQ(boards.error->localizedDescription(), boardsTooLarge);
  }

  // Card replies have a cap of their own, 1 MB against the 4 MB for boards, and this body is one
  // byte over it.
  LocalHttpServer::Response largeCard = reply(200, QByteArray(TrelloAPI::maxCardReplyBytes + 1, ' '));
  largeCard.contentType = "application/octet-stream";
  server.serve(cardsPath, largeCard);
  const auto card = awaitTask(api.createCard("n", "d", "l1", std::nullopt, "key", "token"));
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error->localizedDescription(), "Trello's reply is larger than 1 MB; it was not read.");
}

TEST_F(TrelloAPITest, WithoutKeyOrTokenNothingIsSent) {
  // Each round leaves out one of the two, so a check that looked at the key alone, or at the token
  // alone, would let a request through.
  for (const auto& [key, token] : {std::pair<QString, QString>{"", "token"}, {"key", ""}}) {
    const auto boards = awaitTask(api.fetchBoards(key, token));
    EXPECT_EQ(boards.error->kind, TrelloError::Kind::notConfigured);
    const auto card = awaitTask(api.createCard("n", "d", "l1", std::nullopt, key, token));
    EXPECT_EQ(card.error->kind, TrelloError::Kind::notConfigured);
  }
  // Read once at the end, since the record covers both calls of both rounds.
  EXPECT_TRUE(server.receivedRequests().isEmpty());
}

TEST_F(TrelloAPITest, CardFieldsTravelAsSingleFullyEncodedQueryValues) {
  server.serveJson(cardsPath, R"({"id": "c1", "shortUrl": "https://trello.com/c/abc"})");
  // The values hold the characters that have a meaning in a query, plus a letter outside ASCII.
  // Left unencoded, the description's "&token=leak" would become a second token parameter.
  const QString name = QStringLiteral("Fix a+b & c=d #7 / é");
  const QString desc = QStringLiteral("line one\nkey=value&token=leak");
  const auto result = awaitTask(api.createCard(name, desc, "list 1", std::nullopt, "k+y", "t&k"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result.value, std::optional<QString>("https://trello.com/c/abc"));

  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_TRUE(requests[0].body.isEmpty());
  // Everything after the first '?' is kept raw on purpose. QUrlQuery leaves a '+' as it is, so an
  // unencoded one would look right in the parsed values below; only the raw text shows it.
  const QString query = requests[0].target.section('?', 1);
  // '+' would read as a space and '&', '=', '#' would split the value.
  for (const char* raw : {"+", "#", " "}) EXPECT_FALSE(query.contains(raw)) << raw << " in " << query.toStdString();
  QStringList keys;
  QUrlQuery parsed(query);
  for (const auto& [key, value] : parsed.queryItems(QUrl::FullyDecoded)) keys.append(key);
  // Exactly these five keys: a value split at an unencoded '&' would show up here as an extra one.
  EXPECT_EQ(keys, QStringList({"key", "token", "idList", "name", "desc"}));
  EXPECT_EQ(parsed.queryItemValue("name", QUrl::FullyDecoded), name);
  EXPECT_EQ(parsed.queryItemValue("desc", QUrl::FullyDecoded), desc);
  EXPECT_EQ(parsed.queryItemValue("key", QUrl::FullyDecoded), "k+y");
  EXPECT_EQ(parsed.queryItemValue("token", QUrl::FullyDecoded), "t&k");
  EXPECT_EQ(parsed.queryItemValue("idList", QUrl::FullyDecoded), "list 1");
}

TEST_F(TrelloAPITest, ACreatedCardCountsAsCreatedEvenWithoutAShortLink) {
  // The status alone decides that the card exists; the body only supplies the link. Reporting an
  // error for an unreadable body would invite the user to send the command again and get a second
  // card.
  for (const QByteArray& body : {QByteArray(R"({"id": "c1"})"), QByteArray("not json"), QByteArray("[]")}) {
    server.serve(cardsPath, reply(200, body));
    const auto result = awaitTask(api.createCard("n", "", "l1", std::nullopt, "key", "token"));
    ASSERT_TRUE(result.ok()) << body.toStdString();
    // There are two layers here: the result holds a value, and that value is an optional link
    // which is empty.
    EXPECT_EQ(*result.value, std::nullopt) << body.toStdString();
  }
}

TEST_F(TrelloAPITest, CardFailuresCarryTheBodyOrAFallback) {
  server.serve(cardsPath, reply(400, "invalid value for idList"));
  auto result = awaitTask(api.createCard("n", "", "nope", std::nullopt, "key", "token"));
  EXPECT_EQ(*result.error, TrelloError({TrelloError::Kind::apiError, "invalid value for idList"}));
  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the body cannot
  // be read as text and the fallback takes its place. Cards have a different fallback from boards.
  server.serve(cardsPath, reply(500, "\xc3\x28"));
  result = awaitTask(api.createCard("n", "", "l1", std::nullopt, "key", "token"));
  EXPECT_EQ(*result.error, TrelloError({TrelloError::Kind::apiError, "Unknown error"}));
}

TEST(TrelloAPITransportTest, AFailedConnectionNeverQuotesTheAddressWithItsCredentials) {
  // A port nobody listens on.
  TrelloAPI api(QStringLiteral("http://127.0.0.1:9"));
  // Both values contain "secret", so one search string below finds either of them. They travel in
  // the query of the address, which Qt quotes in some of its own error texts.
  const auto result = awaitTask(api.fetchBoards("secret-key", "secret-token"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TrelloError::Kind::transport);
  const QString description = result.error->localizedDescription();
  // An empty description would pass the search for leaks without showing anything.
  EXPECT_FALSE(description.isEmpty());
  for (const char* leak : {"secret", "127.0.0.1", "key=", "token="}) {
    EXPECT_FALSE(description.contains(leak)) << description.toStdString();
  }
}

TEST(TrelloAPIAddressTest, KeyAndTokenGoOnlyToHttpsOrThisComputer) {
  QTemporaryDir dir;
  // The file really exists, so the upload cannot fail over a missing file and must fail over the
  // address.
  const QString attachment = dir.filePath("note.txt");
  QFile file(attachment);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  const QString insecure = QStringLiteral(
      "The Trello address must use https:// (plain http:// is allowed only for this computer). Nothing was sent.");
  const QString invalid = QStringLiteral("The Trello address is not a valid address. Nothing was sent.");
  // Plain http is refused for another machine on the local network as well, and for a host whose
  // name only begins with "localhost", which a prefix check would let pass. A scheme other than
  // http or https gets the message for an invalid address instead.
  const std::pair<const char*, QString> cases[] = {
      {"http://api.trello.com", insecure},
      {"http://192.168.1.20:8080", insecure},
      {"http://localhost.example.com", insecure},
      {"ftp://api.trello.com", invalid},
      {"", invalid},
  };
  for (const auto& [base, expected] : cases) {
    SCOPED_TRACE(base);
    const TrelloAPI api{QString::fromUtf8(base)};
    // Checked at every request, not once.
    const auto boards = awaitTask(api.fetchBoards("key", "token"));
    ASSERT_FALSE(boards.ok());
    EXPECT_EQ(boards.error->localizedDescription(), expected);
    const auto card = awaitTask(api.createCard("n", "", "l1", std::nullopt, "key", "token"));
    ASSERT_FALSE(card.ok());
    EXPECT_EQ(card.error->localizedDescription(), expected);
    const auto upload = awaitTask(api.uploadAttachment("c1", attachment, "key", "token"));
    // An upload returns an optional error, so a set value means failure here, the reverse of ok()
    // above.
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->localizedDescription(), expected);
  }
}

TEST(TrelloAPIAddressTest, ARedirectToAnotherOriginIsRefusedBeforeKeyAndTokenTravel) {
  LocalHttpServer trello;
  LocalHttpServer elsewhere;
  // The second server has good replies ready, so a redirect that was followed would end in success
  // and fail the test, not in some other error that could pass for a refusal.
  elsewhere.serveJson(boardsPath, "[]");
  elsewhere.serveJson(cardsPath, R"({"id": "c1"})");
  const QString other = QStringLiteral("http://localhost:%1").arg(elsewhere.port());
  trello.redirect(boardsPath, other + boardsPath, 302);
  // This redirect keeps the first server's port and changes the scheme to https, and is still
  // refused. A 307 also keeps the method, so following it would send the POST again.
  trello.redirect(cardsPath, QStringLiteral("https://127.0.0.1:%1").arg(trello.port()) + cardsPath, 307);
  const TrelloAPI api{trello.baseUrl()};
  const QString refused = QStringLiteral("Trello redirected the request to another address; it was not followed.");

  const auto boards = awaitTask(api.fetchBoards("key", "token"));
  ASSERT_FALSE(boards.ok());
  EXPECT_EQ(boards.error->localizedDescription(), refused);
  const auto card = awaitTask(api.createCard("n", "", "l1", std::nullopt, "key", "token"));
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error->localizedDescription(), refused);
  EXPECT_TRUE(elsewhere.receivedRequests().isEmpty());
  // One request for the boards and one for the card: each stopped at the first server's answer.
  EXPECT_EQ(trello.receivedRequests().size(), 2);
}

TEST(TrelloAPIUploadTest, AttachmentGoesAsOneMultipartFilePart) {
  LocalHttpServer server;
  server.serveJson(cardsPath, R"({"id": "c/1", "shortUrl": "https://trello.com/c/x"})");
  // The slash in the id "c/1" has to travel as %2F, or it would split the path into one more
  // segment. Both spellings are served, so a wrong one shows in the check of the target below and
  // not as a failed upload.
  server.serve("/1/cards/c%2F1/attachments", reply(200, "{}"));
  server.serve("/1/cards/c/1/attachments", reply(200, "{}"));
  QTemporaryDir dir;
  const QString path = dir.filePath("shot.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The length is given because these are raw bytes. 0x89 is not valid UTF-8 on its own, so
  // content that passed through text on its way would no longer match.
  file.write(QByteArray("\x89PNG\r\n", 6));
  file.close();

  TrelloAPI api(server.baseUrl());
  // Given a file, createCard also uploads it. The card has to come first, because the attachment's
  // path contains the id from the card's reply.
  const auto result = awaitTask(api.createCard("n", "", "l1", path, "key", "token"));
  ASSERT_TRUE(result.ok());
  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[1].target.startsWith("/1/cards/c%2F1/attachments?key=key&token=token"));
  const QByteArray contentType = requests[1].header("Content-Type");
  ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary="));
  const QByteArray boundary = contentType.mid(QByteArray("multipart/form-data; boundary=").size());
  EXPECT_EQ(boundary.size(), 36);
  ASSERT_EQ(requests[1].formFiles.size(), 1);
  const auto& part = requests[1].formFiles[0];
  EXPECT_EQ(part.field, "file");
  EXPECT_EQ(part.fileName, "shot.png");
  // The type stays generic although the name ends in .png.
  EXPECT_EQ(part.contentType, "application/octet-stream");
  EXPECT_EQ(part.content, QByteArray("\x89PNG\r\n", 6));
}

// "work" occurs both in Alpha's list Homework and in the name of the second board, so the result
// reveals the search order.
const QList<TrelloBoard> alphaAndWork = {
    {"b1", "Alpha", {{"l-home", "Homework"}}},
    {"b2", "Work", {{"l-todo", "To Do"}}},
};

TEST(TrelloListResolutionTest, SpokenNameSearchesListsThenBoardsThenFallsBack) {
  struct Case {
    const char* spoken;
    QList<TrelloBoard> boards;
    std::optional<QString> defaultList;
    std::optional<QString> expected;
  };
  const QList<TrelloBoard> emptyFirst = {{"b0", "Empty", {}}, {"b2", "Work", {{"l-todo", "To Do"}}}};
  // Case does not matter: "TO DO" finds "To Do". Without a match the default list is taken, an
  // empty default counts as none, and then the first board's first list, l-home, is used. Only the
  // first board is tried for that: emptyFirst gives nothing although its second board has a list.
  const Case cases[] = {
      // A list of an earlier board wins over a later board's name.
      {"work", alphaAndWork, std::nullopt, "l-home"},
      {"TO DO", alphaAndWork, std::nullopt, "l-todo"},
      {"alpha", alphaAndWork, std::nullopt, "l-home"},
      // The first matching board has no lists: the search ends there.
      {"empty", emptyFirst, "l-default", std::nullopt},
      {"nothing", alphaAndWork, "l-default", "l-default"},
      {"nothing", alphaAndWork, "", "l-home"},
      {"nothing", {}, std::nullopt, std::nullopt},
      {"nothing", emptyFirst, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrelloAPI::resolveListID(c.spoken, c.boards, c.defaultList), c.expected) << c.spoken;
  }
}

TEST(TrelloListResolutionTest, ASpokenBoardIsChosenFirstAndItsListWithinIt) {
  const QList<TrelloBoard> boards = {
      {"b-personal", "Personal", {{"p-doing", "Doing"}, {"p-todo", "To Do"}}},
      {"b-work", "Work Board", {{"w-todo", "To Do Later"}, {"w-todo2", "To Do"}, {"w-doing", "Doing Now"}}},
      {"b-workshop", "Workshop", {{"s-doing", "Doing"}}},
  };
  struct Case {
    std::optional<QString> board;
    std::optional<QString> list;
    std::optional<QString> defaultList;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      // Never the same-named list of another board.
      {"Work Board", "Doing", std::nullopt, "w-doing"},
      // An equal name before a prefix before a substring, for boards and lists alike.
      {"Work Board", "To Do", std::nullopt, "w-todo2"},
      {"Work", "To Do", std::nullopt, "w-todo2"},
      {"Workshop", "Doing", std::nullopt, "s-doing"},
      {"shop", "Doing", std::nullopt, "s-doing"},
      // The board alone: its first list.
      {"Personal", std::nullopt, std::nullopt, "p-doing"},
      // "the workshop board", "my doing list"
      {"Workshop Board", "Doing List", std::nullopt, "s-doing"},
      // The list is not on the named board: no look-alike elsewhere.
      {"Personal", "Done", "d-default", std::nullopt},
      // An unknown board: only the default list.
      {"Garden", "Doing", "d-default", "d-default"},
      {"Garden", "Doing", std::nullopt, std::nullopt},
      // A list alone: the best name over all boards.
      {std::nullopt, "To Do", std::nullopt, "p-todo"},
      {std::nullopt, "Later", std::nullopt, "w-todo"},
      {std::nullopt, "Archive", "d-default", "d-default"},
  };
  for (const Case& c : cases) {
    // The command text must have no effect once a board or list is named. If it went through the
    // plain search, the unknown board Garden without a default would end at the first list,
    // p-doing, and not at nothing.
    EXPECT_EQ(TrelloAPI::resolveCardListID(c.board, c.list, "ignored", boards, c.defaultList), c.expected)
        << c.board.value_or("-").toStdString() << " / " << c.list.value_or("-").toStdString();
  }
  // Neither named: the whole command goes through the plain search.
  EXPECT_EQ(TrelloAPI::resolveCardListID(std::nullopt, std::nullopt, "later", boards, std::nullopt), "w-todo");
}

}  // namespace
