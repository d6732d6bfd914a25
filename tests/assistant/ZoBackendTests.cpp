#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "assistant/ZoBackend.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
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

TEST(ZoBackendTest, AFailedConnectionIsAnErrorWithoutChunks) {
  const Outcome outcome = ask(ZoBackend("http://127.0.0.1:9", "k"), "q");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind, FennowChatBackendError::Kind::transport);
  EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
  EXPECT_TRUE(outcome.chunks.isEmpty());
}

}  // namespace
