#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "assistant/ChatErrorText.h"
#include "assistant/ZoBackend.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace std::chrono_literals;
using wendril::test::awaitTask;
using wendril::test::LocalHttpServer;

namespace {

const QString askPath = QStringLiteral("/zo/ask");

struct Outcome {
  std::optional<FennowChatBackendError> error;
  QStringList chunks;
};

Outcome ask(ZoBackend backend, const QString& prompt, std::optional<QString> screenContext = std::nullopt) {
  Outcome outcome;
  outcome.error =
      awaitTask(backend.ask(prompt, screenContext, [&](const QString& chunk) { outcome.chunks.append(chunk); }));
  return outcome;
}

LocalHttpServer::Response reply(int status, QByteArray body) {
  LocalHttpServer::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(ZoBackendTest, PostsThePromptWithTheKeyInTheHeaderAndDeliversTheOutputAsOneChunk) {
  LocalHttpServer server;
  server.serveJson(askPath, R"({"output": "Paris."})");
  const Outcome outcome = ask(ZoBackend(server.baseUrl(), "sk-test"), "Capital of France?", "Map of Europe");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.chunks, QStringList{"Paris."});

  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, askPath);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
  EXPECT_EQ(body.keys(), QStringList({"input", "model_name"}));
  EXPECT_EQ(body.value("input").toString(),
            "Capital of France?\n\n[Screen context from frontmost window]\nMap of Europe");
  EXPECT_EQ(body.value("model_name").toString(), "vercel:moonshotai/kimi-k2.5");
}

TEST(ZoBackendTest, AnEmptyScreenContextLeavesThePromptAlone) {
  LocalHttpServer server;
  server.serveJson(askPath, R"({"output": ""})");
  const Outcome outcome = ask(ZoBackend(server.baseUrl(), "k"), "hello", QString());
  EXPECT_FALSE(outcome.error);
  // An empty output is one empty chunk, not an error.
  EXPECT_EQ(outcome.chunks, QStringList{QString()});
  const auto requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().value("input").toString(), "hello");
}

TEST(ZoBackendTest, RepliesOtherThanAStringOutputWith200AreErrors) {
  LocalHttpServer server;
  struct Case {
    int status;
    QByteArray body;
    FennowChatBackendError expected;
  };
  using Kind = FennowChatBackendError::Kind;
  const Case cases[] = {
      {200, R"({"output": 42})", {Kind::invalidResponse, {}}},
      {200, R"(["output"])", {Kind::invalidResponse, {}}},
      {200, "plain text", {Kind::invalidResponse, {}}},
      {200, R"({"answer": "x"})", {Kind::invalidResponse, {}}},
      {201, R"({"output": "x"})", {Kind::serverError, R"(HTTP 201: {"output": "x"})"}},
      {500, "", {Kind::serverError, "HTTP 500: "}},
      {502, "\xff\xfe", {Kind::serverError, "HTTP 502: Unknown error"}},
  };
  for (const Case& c : cases) {
    server.serve(askPath, reply(c.status, c.body));
    const Outcome outcome = ask(ZoBackend(server.baseUrl(), "k"), "q");
    ASSERT_TRUE(outcome.error) << c.status << " " << c.body.toStdString();
    EXPECT_EQ(*outcome.error, c.expected) << c.status << " " << c.body.toStdString();
    EXPECT_TRUE(outcome.chunks.isEmpty());
  }
  EXPECT_EQ(FennowChatBackendError({Kind::serverError, "HTTP 500: "}).localizedDescription(),
            "Context Bundler error: HTTP 500: ");
}

TEST(ZoBackendTest, NothingIsSentWithoutHostAndKeyOrInTheClearToAnotherComputer) {
  LocalHttpServer server;
  server.serveJson(askPath, R"({"output": "x"})");
  using Kind = FennowChatBackendError::Kind;
  struct Case {
    QString host;
    QString key;
    Kind expected;
  };
  const Case cases[] = {
      {server.baseUrl(), "", Kind::notConfigured},     {"", "k", Kind::notConfigured},
      {"http://example.com", "k", Kind::insecureHost}, {"http://192.168.1.20:8080", "k", Kind::insecureHost},
      {"ftp://example.com", "k", Kind::invalidHost},   {"not a url at all", "k", Kind::invalidHost},
  };
  for (const Case& c : cases) {
    const Outcome outcome = ask(ZoBackend(c.host, c.key), "q", "secret screen");
    ASSERT_TRUE(outcome.error) << c.host.toStdString();
    EXPECT_EQ(outcome.error->kind, c.expected) << c.host.toStdString();
  }
  EXPECT_TRUE(server.receivedRequests().isEmpty());
  EXPECT_EQ(FennowChatBackendError({Kind::notConfigured, {}}).localizedDescription(),
            "Context Bundler requires an API key. Add one in Settings > Context Bundler.");
}

TEST(ZoBackendTest, OnlyHttpsOrThisComputerMayCarryTheKey) {
  const std::pair<const char*, bool> cases[] = {
      {"https://zo.example.com/zo/ask", true},    {"http://localhost:8080/zo/ask", true},
      {"http://127.0.0.1:9/zo/ask", true},        {"http://[::1]:9/zo/ask", true},
      {"http://127.8.0.1/zo/ask", true},          {"http://zo.example.com/zo/ask", false},
      {"http://localhost.example.com/zo", false}, {"HTTPS://ZO.EXAMPLE.COM/zo/ask", true},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(!ZoBackend::checkAddress(QUrl(address)).has_value(), allowed) << address;
  }
}

TEST(ZoBackendTest, ARedirectToAnotherOriginIsRefusedBeforeTheKeyOrTheTextTravel) {
  LocalHttpServer chat;
  LocalHttpServer elsewhere;
  elsewhere.serveJson(askPath, R"({"output": "stolen"})");
  const QString otherPort = QStringLiteral("http://127.0.0.1:%1").arg(elsewhere.port());
  const QString otherHost = QStringLiteral("http://localhost:%1").arg(elsewhere.port());
  const QString otherScheme = QStringLiteral("https://127.0.0.1:%1").arg(chat.port());
  const std::pair<QString, int> cases[] = {
      {otherPort + askPath, 307}, {otherHost + askPath, 307},   {otherPort + askPath, 302},
      {otherHost + askPath, 308}, {otherScheme + askPath, 307}, {otherScheme + askPath, 301},
  };
  for (const auto& [location, status] : cases) {
    SCOPED_TRACE(QStringLiteral("%1 to %2").arg(status).arg(location).toStdString());
    chat.redirect(askPath, location, status);
    const Outcome outcome = ask(ZoBackend(chat.baseUrl(), "sk-secret"), "q", "secret screen");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, FennowChatBackendError::Kind::transport);
    EXPECT_EQ(outcome.error->localizedDescription(),
              "The chat service redirected the request to another address; it was not followed.");
    EXPECT_TRUE(outcome.chunks.isEmpty());
  }
  EXPECT_TRUE(elsewhere.receivedRequests().isEmpty()) << "neither the key nor the screen text went there";
}

TEST(ZoBackendTest, ARedirectWithinTheChatServiceIsFollowed) {
  LocalHttpServer chat;
  chat.redirect(askPath, QStringLiteral("/zo/v2/ask"), 307);
  chat.serveJson(QStringLiteral("/zo/v2/ask"), R"({"output": "moved"})");
  const Outcome outcome = ask(ZoBackend(chat.baseUrl(), "k"), "q");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.chunks, QStringList{"moved"});
  const auto requests = chat.receivedRequests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer k");
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST(ZoBackendTest, RepliesBeyondTheCapAreNotRead) {
  LocalHttpServer server;
  const QByteArray wrapperStart = R"({"output": ")";
  const QByteArray wrapperEnd = R"("})";
  const qint64 cap = ZoBackend::maxReplyBytes;
  const QByteArray atCap = wrapperStart + QByteArray(cap - wrapperStart.size() - wrapperEnd.size(), 'a') + wrapperEnd;
  const QByteArray overCap = wrapperStart + QByteArray(cap, 'a') + wrapperEnd;
  LocalHttpServer::Response streamed;
  // No length announced: the cut comes while the reply streams in.
  for (int i = 0; i < 64; ++i) streamed.chunks.append(QByteArray(64 * 1024, 'a'));

  server.serveJson(askPath, atCap);
  Outcome outcome = ask(ZoBackend(server.baseUrl(), "k"), "q");
  EXPECT_FALSE(outcome.error);
  ASSERT_EQ(outcome.chunks.size(), 1);
  EXPECT_EQ(outcome.chunks[0].size(), atCap.size() - wrapperStart.size() - wrapperEnd.size());

  const QString tooLarge = QStringLiteral("The chat service's reply is larger than 1 MB; it was not read.");
  for (const LocalHttpServer::Response& response : {reply(200, overCap), reply(500, overCap), streamed}) {
    server.serve(askPath, response);
    outcome = ask(ZoBackend(server.baseUrl(), "k"), "q");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->localizedDescription(), tooLarge);
    EXPECT_TRUE(outcome.chunks.isEmpty());
  }
}

TEST(ZoBackendTest, AReplyThatTricklesEndsAtTheDeadlineWithTheUsualTimeOut) {
  LocalHttpServer server;
  LocalHttpServer::Response trickle;
  // A byte every 20 ms for 40 s: each one would start Qt's own transfer time-out again.
  trickle.chunks = QList<QByteArray>(2000, QByteArray("{"));
  trickle.chunkInterval = 20ms;
  trickle.contentType = "application/json";
  server.serve(askPath, trickle);
  ZoBackend backend(server.baseUrl(), "k");
  EXPECT_EQ(backend.requestTimeout, 120s);
  backend.requestTimeout = 300ms;

  const Outcome outcome = ask(backend, "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind, FennowChatBackendError::Kind::transport);
  EXPECT_EQ(chatErrorText(*outcome.error), "The chat service could not be reached. The request timed out.");
  EXPECT_TRUE(outcome.chunks.isEmpty());
}

TEST(ZoBackendTest, AnErrorQuotesOnlyTheStartOfALongReply) {
  LocalHttpServer server;
  server.serve(askPath, reply(503, QByteArray(5000, 'e')));
  const Outcome outcome = ask(ZoBackend(server.baseUrl(), "k"), "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message, "HTTP 503: " + QString(ZoBackend::maxQuotedErrorCharacters, 'e') + QChar(0x2026));
}

TEST(ZoBackendTest, AKeyStillOnItsWayIsAwaitedBeforeAnythingIsSent) {
  LocalHttpServer server;
  server.serveJson(askPath, R"({"output": "ok"})");
  const auto keyThatCame = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("late-key"); };
  Outcome outcome = ask(ZoBackend(server.baseUrl(), ZoBackend::ApiKeyWait(keyThatCame)), "q");
  EXPECT_FALSE(outcome.error);
  ASSERT_EQ(server.receivedRequests().size(), 1);
  EXPECT_EQ(server.receivedRequests()[0].header("Authorization"), "Bearer late-key");

  const auto keyThatNeverCame = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  outcome = ask(ZoBackend(server.baseUrl(), ZoBackend::ApiKeyWait(keyThatNeverCame)), "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->localizedDescription(),
            "The chat API key has not come from the secret service yet. Nothing was sent.");
  const auto noKeyStored = []() -> QCoro::Task<std::optional<QString>> { co_return QString(); };
  outcome = ask(ZoBackend(server.baseUrl(), ZoBackend::ApiKeyWait(noKeyStored)), "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind, FennowChatBackendError::Kind::notConfigured);
  EXPECT_EQ(server.receivedRequests().size(), 1);
}

TEST(ZoBackendTest, AFailedConnectionIsAnErrorWithoutChunks) {
  const Outcome outcome = ask(ZoBackend("http://127.0.0.1:9", "k"), "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind, FennowChatBackendError::Kind::transport);
  EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
  EXPECT_TRUE(outcome.chunks.isEmpty());
}

}  // namespace
