/*
 * Drives the Claude API client against a local HTTP server and checks what it sends, which events
 * it delivers and how a stream ends. The fixture makes a client pointed at that server, serves
 * either a chunked event stream or a plain status, and turns the events into short strings for
 * comparison. A test has to set the response before it starts the stream. The last two tests hold
 * the server back after its first chunk, so that cancelling or dropping the stream happens while
 * the response is still open.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "cleanup/AnthropicProvider.h"
#include "cleanup/ProviderEventText.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::eventText;
using test::LocalHttpServer;
using test::spinUntil;

const QString path = QStringLiteral("/v1/messages");

// The blank line at the end closes the event; without it the next data line would belong to the
// same one.
QByteArray event(const char* name, const QByteArray& data) {
  return QByteArray("event: ") + name + "\ndata: " + data + "\n\n";
}

class AnthropicProviderTest : public ::testing::Test {
 protected:
  // The logger keeps a pointer to the fixture, so neither the client nor a copy of it may log
  // after the fixture is gone.
  AnthropicProvider provider() {
    AnthropicProvider made;
    made.model = ClaudeAPIModel::haiku;
    made.apiKey = QStringLiteral("sk-test-secret");
    made.endpoint = QUrl(server.baseUrl() + path);
    made.debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
    return made;
  }

  // Chunks are handed over one by one, so a test decides where the byte stream is split. With
  // holdBefore 1 the first chunk goes out and the rest waits for releaseHeldStreams.
  void serveStream(QList<QByteArray> chunks, std::optional<qsizetype> holdBefore = std::nullopt) {
    LocalHttpServer::Response response;
    response.contentType = "text/event-stream";
    response.chunks = std::move(chunks);
    response.holdBefore = holdBefore;
    server.serve(path, std::move(response));
  }

  void serveStatus(int status, QByteArray body) {
    LocalHttpServer::Response response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = "application/json";
    server.serve(path, std::move(response));
  }

  // Runs a stream to its end; its events.
  QStringList drain(ProviderEventStream& stream) {
    // Waits for the end before taking anything, so the events have to queue up inside the stream.
    // That suits streams that end by themselves; one the server holds back would run into the
    // failure here.
    EXPECT_TRUE(spinUntil([&] { return stream.hasEnded(); }));
    QStringList events;
    while (std::optional<ProviderEvent> next = stream.takeNext()) events.append(eventText(*next));
    return events;
  }

  QStringList run(const AnthropicProvider& client, std::optional<ProviderStreamError>& error) {
    std::unique_ptr<ProviderEventStream> stream =
        client.stream(QStringLiteral("Be brief."), {{LLMMessage::Role::user, {LLMContentBlock::makeText("Hi")}}}, {});
    QStringList events = drain(*stream);
    // Read after draining, when the stream has its final state. It overwrites the caller's value,
    // so an error from an earlier run does not linger.
    error = stream->error();
    return events;
  }

  LocalHttpServer server;
  QStringList logLines;
};

TEST_F(AnthropicProviderTest, BuildsTheRequestBody) {
  const QJsonObject schema{{"type", "object"}};
  const QList<LLMMessage> messages{
      {LLMMessage::Role::user, {LLMContentBlock::makeText("What was decided?")}},
      {LLMMessage::Role::assistant,
       {LLMContentBlock::makeText("Let me look."), LLMContentBlock::toolUse("t1", "search", {{"q", "decision"}})}},
      {LLMMessage::Role::user, {LLMContentBlock::toolResult("t1", "Ship on Friday", false)}},
  };
  // Builds the body without a request. Comparing JSON objects ignores the order of keys, but the
  // order of messages and content blocks still counts.
  const QJsonObject body = AnthropicProvider::requestBody(ClaudeAPIModel::opus, "Answer from the notes.", messages,
                                                          {{"search", "Finds notes", schema}});
  const QJsonObject expected = QJsonDocument::fromJson(R"({
    "model": "claude-opus-4-7", "max_tokens": 4096, "stream": true,
    "system": [{"type": "text", "text": "Answer from the notes.", "cache_control": {"type": "ephemeral"}}],
    "messages": [
      {"role": "user", "content": [{"type": "text", "text": "What was decided?"}]},
      {"role": "assistant", "content": [{"type": "text", "text": "Let me look."},
                                        {"type": "tool_use", "id": "t1", "name": "search", "input": {"q": "decision"}}]},
      {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "Ship on Friday", "is_error": false}]}],
    "tools": [{"name": "search", "description": "Finds notes", "input_schema": {"type": "object"}}]})")
                                   .object();
  EXPECT_EQ(body, expected);

  // Without tools the key is left out altogether, whereas an empty system prompt still gives one
  // block with an empty text.
  const QJsonObject bare = AnthropicProvider::requestBody(ClaudeAPIModel::sonnet, QString(), {}, {});
  EXPECT_FALSE(bare.contains("tools"));
  ASSERT_EQ(bare.value("system").toArray().size(), 1);
  EXPECT_EQ(bare.value("system").toArray().first().toObject().value("text"), QJsonValue(QString()));
}

TEST_F(AnthropicProviderTest, StreamsEventsFromTheServerAndSendsTheHeaders) {
  // Besides real events the stream holds what the reader has to pass over or put together: a
  // comment, a payload cut in the middle, a [DONE] with trailing blanks, an empty data line and a
  // last line without a line break.
  serveStream({": keep-alive comment\n\n",
               event("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":5}}})"),
               event("content_block_delta",
                     R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Fri"}})"),
               // A line split across two chunks, ended by a carriage return and line feed.
               "data: {\"type\":\"content_block_delta\",\"index\":0,",
               "\"delta\":{\"type\":\"text_delta\",\"text\":\"day\"}}\r\n", "data: [DONE]   \ndata:\t\t\n",
               event("message_delta",
                     R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})"),
               // The last line ends with the body and no line break.
               "data: {\"type\":\"message_stop\"}"});
  std::optional<ProviderStreamError> error;
  // The counts read 5/2/0/0: 5 input tokens from message_start, 2 output tokens from
  // message_delta, and 0 for both cache counts, which no payload carries. The final stop event
  // also proves that the unterminated last line was read.
  EXPECT_EQ(run(provider(), error), (QStringList{"text Fri", "text day", "stop endTurn 5/2/0/0"}));
  EXPECT_FALSE(error.has_value());

  const QList<LocalHttpServer::ReceivedRequest> requests = server.receivedRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test-secret");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  const QJsonObject sent = QJsonDocument::fromJson(requests[0].body).object();
  EXPECT_EQ(sent.value("model").toString(), "claude-haiku-4-5");
  EXPECT_EQ(sent.value("stream"), QJsonValue(true));
}

TEST_F(AnthropicProviderTest, EndsWithTheFirstErrorAndStopsReading) {
  // The deltas go under the event name "x" and still count, because the type inside the payload
  // decides.
  serveStream({event("x", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})"),
               event("error", R"({"type":"error","error":{"message":"Overloaded"}})"),
               event("x", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b"}})")});
  std::optional<ProviderStreamError> error;
  // Text delivered before the error stays; the "b" sent after it is not delivered.
  EXPECT_EQ(run(provider(), error), QStringList{"text a"});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(errorDescription(*error), "Stream error: Overloaded");
}

TEST_F(AnthropicProviderTest, ReportsStatusesOtherThan200WithTheirBody) {
  struct Case {
    int status;
    QByteArray body;
    QString description;
  };
  // Even 201 is an error here, as 200 alone starts a stream. The bytes ff and fe cannot occur in
  // UTF-8, so that body is replaced by a placeholder, while an empty body stays empty.
  const QList<Case> cases{
      {529, R"({"error":"overloaded"})", R"(Claude API error 529: {"error":"overloaded"})"},
      {201, "created", "Claude API error 201: created"},
      {401, "bad \xff\xfe bytes", "Claude API error 401: <no body>"},
      {302, "", "Claude API error 302: "},
  };
  for (const Case& c : cases) {
    serveStatus(c.status, c.body);
    std::optional<ProviderStreamError> error;
    EXPECT_TRUE(run(provider(), error).isEmpty()) << c.status;
    ASSERT_TRUE(error.has_value()) << c.status;
    ASSERT_TRUE(std::holds_alternative<AnthropicProviderError>(*error)) << c.status;
    EXPECT_EQ(std::get<AnthropicProviderError>(*error).status, c.status);
    EXPECT_EQ(errorDescription(*error), c.description);
  }
}

TEST_F(AnthropicProviderTest, KeepsOnlyTheStartOfAHugeErrorBody) {
  QByteArray huge(4 * 1024 * 1024, 'e');
  // Five bytes replace five, so the length stays at 4 MiB and the beginning can be told from the
  // rest.
  huge.replace(0, 5, "start");
  serveStatus(500, huge);
  AnthropicProvider client = provider();
  client.maxErrorBodyBytes = 1024;
  std::optional<ProviderStreamError> error;
  run(client, error);
  ASSERT_TRUE(error.has_value());
  const AnthropicProviderError& failure = std::get<AnthropicProviderError>(*error);
  EXPECT_EQ(failure.status, 500);
  // Matches the limit of 1024 exactly, since the body is plain ASCII and one byte makes one
  // character.
  EXPECT_EQ(failure.message.size(), 1024);
  EXPECT_TRUE(failure.message.startsWith("start"));
}

TEST_F(AnthropicProviderTest, SendsNothingWithoutAnApiKey) {
  // A good response stands ready, so a client that did send would leave a request behind and no
  // error.
  serveStream({event("message_stop", R"({"type":"message_stop"})")});
  // A key of blanks counts as missing, just like an empty one.
  for (const QString& key : {QString(), QStringLiteral("  ")}) {
    AnthropicProvider client = provider();
    client.apiKey = key;
    std::optional<ProviderStreamError> error;
    EXPECT_TRUE(run(client, error).isEmpty());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(std::get<AnthropicProviderError>(*error), AnthropicProviderError::missingAPIKey());
    EXPECT_EQ(errorDescription(*error), "Claude API key not configured. Add it in Settings → Meeting Transcript.");
  }
  EXPECT_TRUE(server.receivedRequests().isEmpty());
}

TEST_F(AnthropicProviderTest, NeverLogsTheKey) {
  serveStatus(401, "invalid x-api-key");
  std::optional<ProviderStreamError> error;
  run(provider(), error);
  AnthropicProvider unreachable = provider();
  unreachable.endpoint = QUrl("http://127.0.0.1:1/v1/messages");
  run(unreachable, error);
  // One line from the rejected request and one from the failed connection. The fatal check on the
  // count keeps the loop below from passing over an empty list.
  ASSERT_EQ(logLines.size(), 2);
  for (const QString& line : logLines) EXPECT_FALSE(line.contains("sk-test-secret")) << line.toStdString();
}

TEST_F(AnthropicProviderTest, PassesOnTransportFailures) {
  AnthropicProvider client = provider();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails and no HTTP status exists to report.
  client.endpoint = QUrl("http://127.0.0.1:1/v1/messages");
  std::optional<ProviderStreamError> error;
  EXPECT_TRUE(run(client, error).isEmpty());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(std::get<DomainError>(*error).domain, QString::fromLatin1(DomainError::networkDomain));

  // A payload that is not JSON ends the stream with the parser's error.
  serveStream({"data: {oops\n\n"});
  run(provider(), error);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(std::get<DomainError>(*error).domain, QString::fromLatin1(jsonParserDomain));
}

TEST_F(AnthropicProviderTest, CancellingStopsTheEventsAndTheRequest) {
  serveStream({event("x", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"first"}})"),
               event("x", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"late"}})"),
               event("message_stop", R"({"type":"message_stop"})")},
              1);
  // The client is a temporary that is gone after this statement; the stream has to run on without
  // it.
  std::unique_ptr<ProviderEventStream> stream = provider().stream("", {}, {});
  QStringList events;
  // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
  // variable that outlives the task. Cancelling inside the loop makes the next co_await return
  // nothing, which ends it.
  auto consumer = [&]() -> QCoro::Task<void> {
    while (std::optional<ProviderEvent> next = co_await stream->next()) {
      events.append(eventText(*next));
      stream->cancel();
    }
  };
  QCoro::Task<void> consuming = consumer();
  test::awaitTask(consuming);
  EXPECT_EQ(events, QStringList{"text first"});
  // Cancelling is an ordinary end, not an error.
  EXPECT_FALSE(stream->error().has_value());

  // The server goes on writing; nothing reaches the cancelled stream.
  server.releaseHeldStreams();
  EXPECT_TRUE(spinUntil([&] { return server.endedStreamCount() == 1; }));
  // Gives anything that has already arrived a chance to be delivered before the stream is checked
  // once more.
  QCoreApplication::processEvents();
  EXPECT_FALSE(stream->takeNext().has_value());
}

TEST_F(AnthropicProviderTest, DroppingTheStreamCancelsTheRequest) {
  serveStream({event("x", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})"),
               event("message_stop", R"({"type":"message_stop"})")},
              1);
  std::unique_ptr<ProviderEventStream> stream = provider().stream("", {}, {});
  // Taking one event first proves that the response is under way, so the reset below drops a live
  // request and not one still being set up.
  ASSERT_TRUE(spinUntil([&] { return !stream->isDone() && stream->takeNext().has_value(); }));
  stream.reset();
  server.releaseHeldStreams();
  EXPECT_TRUE(spinUntil([&] { return server.endedStreamCount() == 1; }));
}

}  // namespace
}  // namespace wendril
