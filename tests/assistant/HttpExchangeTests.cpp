#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "assistant/ChatErrorText.h"
#include "assistant/HttpExchange.h"
#include "assistant/TrelloAPI.h"
#include "assistant/ZoBackend.h"
#include "core/BoundedReply.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace std::chrono_literals;
using wendril::test::awaitTask;
using wendril::test::LocalHttpServer;
using wendril::test::spinUntil;

namespace {

// A body with no length that never ends, to each client, while the main thread is busy elsewhere
// (as the app's is while it pastes or transcribes): the network thread reads no further ahead than
// the read buffer, so the server stalls once that and the socket buffers are full (the kernel grows
// them to a maximum of its own, which differs between machines); once the main thread looks, the
// client goes at its cap.
TEST(HttpExchangeTest, AnEndlessReplyEndsItsConnectionAtTheCapForEveryClient) {
  // A stalled client is given up on soon: the busy main thread waits for that, or for the server
  // to have sent far more than any buffer holds.
  LocalHttpServer server(std::chrono::milliseconds(300));
  LocalHttpServer::Response endless;
  endless.endlessUpTo = qint64(256) << 20;
  endless.endlessFor = 60s;
  server.serve("/zo/ask", endless);
  server.serve("/1/members/me/boards", endless);
  server.serve("/1/cards", endless);

  struct Case {
    const char* name;
    qint64 cap;
    // Starts the request; the error it ended in, once it has.
    std::function<std::function<QString()>()> start;
    QString error;
  };
  const TrelloAPI trello(server.baseUrl());
  const auto await = [](auto task, auto errorOf) {
    auto running = std::make_shared<decltype(task)>(std::move(task));
    return [running, errorOf]() -> QString { return errorOf(awaitTask(*running)); };
  };
  const Case cases[] = {
      {"the chat", ZoBackend::maxReplyBytes,
       [&] {
         return await(ZoBackend(server.baseUrl(), "k").ask("q", std::nullopt, {}),
                      [](const std::optional<FennowChatBackendError>& error) {
                        return error ? error->localizedDescription() : QString();
                      });
       },
       "The chat service's reply is larger than 1 MB; it was not read."},
      {"Trello's boards", TrelloAPI::maxBoardsReplyBytes,
       [&] {
         return await(trello.fetchBoards("k", "t"), [](const TrelloResult<QList<TrelloBoard>>& result) {
           return result.error ? result.error->localizedDescription() : QString();
         });
       },
       "Trello's reply is larger than 4 MB; it was not read."},
      {"a Trello card", TrelloAPI::maxCardReplyBytes,
       [&] {
         return await(trello.createCard("n", "", "l1", std::nullopt, "k", "t"),
                      [](const TrelloResult<std::optional<QString>>& result) {
                        return result.error ? result.error->localizedDescription() : QString();
                      });
       },
       "Trello's reply is larger than 1 MB; it was not read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int endedBefore = server.endedStreamCount();
    const int leftBefore = server.endlessStreamsLeftByClient();
    const qint64 sentBefore = server.streamedBytes();
    // What the client read, what waits in its read buffer and in the socket buffers, and the
    // piece the server was writing when the client went.
    const qint64 mostSent = c.cap + BoundedReply::readBufferBytes + LocalHttpServer::socketBufferBytes() + (1 << 20);
    ASSERT_LT(mostSent, endless.endlessUpTo.value()) << "a client without a cap would pass no bound";
    const qint64 farPast = mostSent + (16 << 20);
    const std::function<QString()> ended = c.start();
    // The request goes out; then the main thread takes nothing until the server is done with it.
    ASSERT_TRUE(spinUntil([&] { return server.streamedBytes() > sentBefore; }));
    while (server.endedStreamCount() == endedBefore && server.streamedBytes() - sentBefore < farPast) {
      std::this_thread::yield();
    }
    EXPECT_EQ(ended(), c.error);
    ASSERT_TRUE(spinUntil([&] { return server.endedStreamCount() > endedBefore; }));
    EXPECT_EQ(server.endlessStreamsLeftByClient(), leftBefore + 1) << "the stream ran to its own bound";
    EXPECT_LT(server.streamedBytes() - sentBefore, mostSent);
  }
}

// The owner's cancelAll ends a request still waiting for its reply at once, as cancelled, and
// one asked for afterwards never goes out; one already answered is not touched.
TEST(HttpExchangeTest, CancellingEndsWhatWaitsAndSendsNothingMore) {
  LocalHttpServer server;
  LocalHttpServer::Response unanswered;
  // Answered only when the server stops, at the test's end.
  unanswered.delay = std::chrono::hours(1);
  server.serve("/held", unanswered);
  LocalHttpServer::Response plain;
  plain.body = "done";
  server.serve("/plain", plain);
  const HttpExchange::Bounds bounds{60s, 1024};
  const auto request = [&](const char* path) { return QNetworkRequest(QUrl(server.baseUrl() + path)); };

  HttpSends sends;
  const HttpExchange answered = awaitTask(HttpExchange::send(request("/plain"), "GET", {}, bounds, &sends));
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "done");
  auto held = HttpExchange::send(request("/held"), "POST", "body", bounds, &sends);
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/held") == 1; }));
  EXPECT_EQ(sends.underWay(), 1u);
  EXPECT_FALSE(held.isReady());

  sends.cancelAll();
  ASSERT_TRUE(held.isReady());
  EXPECT_EQ(sends.underWay(), 0u);
  const HttpExchange cancelled = awaitTask(std::move(held));
  EXPECT_FALSE(cancelled.status);
  EXPECT_EQ(cancelled.transportError, QNetworkReply::OperationCanceledError);

  const HttpExchange late = awaitTask(HttpExchange::send(request("/plain"), "GET", {}, bounds, &sends));
  EXPECT_EQ(late.transportError, QNetworkReply::OperationCanceledError);
  EXPECT_EQ(server.requestCount("/plain"), 1);
}

}  // namespace
