#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>
#include <thread>

#include "core/BoundedReply.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"

using namespace wendril;
using namespace std::chrono_literals;
using wendril::test::LocalHttpServer;
using wendril::test::spinUntil;

namespace {

LocalHttpServer::Response streamed(QList<QByteArray> chunks) {
  LocalHttpServer::Response response;
  response.chunks = std::move(chunks);
  return response;
}

struct Fetched {
  BoundedReply::Stop stop;
  QByteArray body;
  qint64 receivedBytes;
  QByteArray sunk;
};

// Fetches `path` under `limits` to its end; with `useSink`, the pieces go to a sink.
Fetched fetch(const LocalHttpServer& server, const QString& path, BoundedReply::Limits limits, bool useSink = false) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(server.baseUrl() + path));
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  Fetched fetched{};
  std::function<void(const QByteArray&)> sink;
  if (useSink) sink = [&fetched](const QByteArray& piece) { fetched.sunk += piece; };
  const auto* bounded = new BoundedReply(reply.get(), limits, sink);
  EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
  fetched.stop = bounded->stop();
  fetched.body = bounded->body();
  fetched.receivedBytes = bounded->receivedBytes();
  return fetched;
}

TEST(BoundedReplyTest, StopsAReplyThatPassesItsDeadlineOrItsCapAtOnce) {
  LocalHttpServer server;
  const QByteArray whole(1000, 'w');
  LocalHttpServer::Response plain;
  plain.body = whole;
  server.serve("/whole", plain);
  // Bytes keep coming, one every 20 ms for 20 s: a time-out that restarts with each never ends.
  QList<QByteArray> drops(1000, QByteArray("x"));
  LocalHttpServer::Response trickle = streamed(drops);
  trickle.chunkInterval = 20ms;
  server.serve("/trickle", trickle);
  // Past the cap in the second piece; the rest is held until the server stops, so only a client
  // that stops at once sees the end.
  LocalHttpServer::Response overrun = streamed({QByteArray(600, 'a'), QByteArray(600, 'b'), "never sent"});
  overrun.holdBefore = 2;
  server.serve("/overrun", overrun);
  // A redirect's own body is not the reply's.
  LocalHttpServer::Response redirect;
  redirect.status = 302;
  redirect.body = QByteArray(5000, 'r');
  redirect.headers.append({"Location", QByteArray("/whole")});
  server.serve("/moved", redirect);

  struct Case {
    const char* name;
    QString path;
    BoundedReply::Limits limits;
    BoundedReply::Stop stop;
    QByteArray body;
  };
  const Case cases[] = {
      {"within both", "/whole", {10s, 1000}, BoundedReply::Stop::none, whole},
      {"no limits", "/whole", {}, BoundedReply::Stop::none, whole},
      {"a trickle past the deadline", "/trickle", {300ms, 1 << 20}, BoundedReply::Stop::deadlinePassed, {}},
      {"announced longer than the cap", "/whole", {10s, 999}, BoundedReply::Stop::bodyTooLarge, {}},
      {"streamed past the cap", "/overrun", {10s, 1000}, BoundedReply::Stop::bodyTooLarge, {}},
      {"a redirect's body", "/moved", {10s, 1000}, BoundedReply::Stop::none, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched fetched = fetch(server, c.path, c.limits);
    EXPECT_EQ(fetched.stop, c.stop);
    EXPECT_EQ(fetched.body, c.body);
    EXPECT_LE(fetched.receivedBytes, c.limits.maxBodyBytes.value_or(whole.size()));
  }
  // Announced too long: refused before a byte of it is taken.
  EXPECT_EQ(fetch(server, "/whole", {10s, 999}).receivedBytes, 0);
}

TEST(BoundedReplyTest, ASinkGetsEveryPieceUpToTheCapAndNothingPastIt) {
  LocalHttpServer server;
  QList<QByteArray> pieces;
  for (char c = 'a'; c < 'e'; ++c) pieces.append(QByteArray(300, c));
  server.serve("/stream", streamed(pieces));

  const Fetched whole = fetch(server, "/stream", {std::nullopt, 1200}, true);
  EXPECT_EQ(whole.stop, BoundedReply::Stop::none);
  EXPECT_EQ(whole.sunk, pieces.join());
  EXPECT_TRUE(whole.body.isEmpty());

  const Fetched cut = fetch(server, "/stream", {std::nullopt, 1000}, true);
  EXPECT_EQ(cut.stop, BoundedReply::Stop::bodyTooLarge);
  EXPECT_LE(cut.sunk.size(), 1000);
  EXPECT_TRUE(pieces.join().startsWith(cut.sunk));
}

// A body with no length that never ends: once past the cap, the client goes at once, so the
// server's writes fail once what the client read and the socket buffers between are full, while
// the client's manager lives on. With the main thread busy elsewhere, Qt's network thread still
// reads no further ahead than the read buffer, however the request went out (a request with a
// body, as every custom verb has, starts later than one without), and the reply never holds more
// than the read buffer. How much the server gets written before it notices depends on the
// machine's socket buffers, which the kernel grows to a maximum of its own: the bound is taken
// from this machine's.
TEST(BoundedReplyTest, ABodyWithNoLengthEndsItsConnectionAtTheCap) {
  // A stalled client is given up on soon: a busy main thread waits for that, or for the server to
  // have sent far more than any buffer holds.
  LocalHttpServer server(std::chrono::milliseconds(300));
  LocalHttpServer::Response endless;
  endless.endlessUpTo = qint64(128) << 20;
  server.serve("/endless", endless);
  constexpr qint64 cap = 1 << 20;
  // What the client read, what waits in its read buffer and in the socket buffers, and the piece
  // the server was writing when the client went.
  const qint64 mostSent = cap + BoundedReply::readBufferBytes + LocalHttpServer::socketBufferBytes() + (1 << 20);
  ASSERT_LT(mostSent, endless.endlessUpTo.value()) << "a client without a cap would pass no bound";
  const qint64 farPast = mostSent + (16 << 20);
  const struct {
    const char* name;
    bool useSink;
    QByteArray verb;
    bool mainThreadBusy;
  } cases[] = {
      {"kept", false, {}, false},
      {"with a sink", true, {}, false},
      {"kept, the main thread busy", false, {}, true},
      {"a custom verb, the main thread busy", false, "GET", true},
      {"a body, the main thread busy", false, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int endedBefore = server.endedStreamCount();
    const qint64 sentBefore = server.streamedBytes();
    QNetworkAccessManager network;
    const QNetworkRequest request(QUrl(server.baseUrl() + "/endless"));
    std::unique_ptr<QNetworkReply> reply(c.verb.isEmpty() ? network.get(request)
                                                          : network.sendCustomRequest(request, c.verb, "{}"));
    qint64 sunk = 0;
    std::function<void(const QByteArray&)> sink;
    if (c.useSink) sink = [&sunk](const QByteArray& piece) { sunk += piece.size(); };
    const auto* bounded = new BoundedReply(reply.get(), {std::nullopt, cap}, sink);
    if (c.mainThreadBusy) {
      // The request goes out; then the main thread takes nothing until the server is done with it.
      ASSERT_TRUE(spinUntil([&] { return server.streamedBytes() > sentBefore || reply->isFinished(); }));
      while (server.endedStreamCount() == endedBefore && server.streamedBytes() - sentBefore < farPast) {
        std::this_thread::yield();
      }
    }
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(bounded->stop(), BoundedReply::Stop::bodyTooLarge);
    EXPECT_LE(sunk, cap);
    EXPECT_LE(bounded->largestWait(), BoundedReply::readBufferBytes);
    ASSERT_TRUE(spinUntil([&] { return server.endedStreamCount() > endedBefore; }));
    EXPECT_EQ(server.endlessStreamsLeftByClient(), endedBefore + 1) << "the stream ran to its own bound";
    EXPECT_LE(bounded->receivedBytes(), cap);
    EXPECT_LT(server.streamedBytes() - sentBefore, mostSent);
  }
}

}  // namespace
