/*
 * Sends a conversation as one streaming POST and passes the reply on as provider events while it
 * arrives. Each call gets its own request object, a child of the returned event stream, so the two
 * live and die together. Reply bytes are split into lines, the data lines go to the accumulator,
 * and its events are yielded to the stream. Failures stop the network reply first and then finish
 * the stream with the error. Once the stream has ended, later network signals are ignored.
 */
#include "cleanup/AnthropicProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include "cleanup/AnthropicSSEAccumulator.h"

namespace wendril {

namespace {

QString roleName(LLMMessage::Role role) {
  return role == LLMMessage::Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

// The block's fields change meaning with its kind: for a tool result, id names the tool use being
// answered and text holds the result.
QJsonObject blockJson(const LLMContentBlock& block) {
  switch (block.kind) {
    case LLMContentBlock::Case::text:
      return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), block.text}};
    case LLMContentBlock::Case::toolUse:
      return {{QStringLiteral("type"), QStringLiteral("tool_use")},
              {QStringLiteral("id"), block.id},
              {QStringLiteral("name"), block.name},
              {QStringLiteral("input"), block.input}};
    case LLMContentBlock::Case::toolResult:
      return {{QStringLiteral("type"), QStringLiteral("tool_result")},
              {QStringLiteral("tool_use_id"), block.id},
              {QStringLiteral("content"), block.text},
              {QStringLiteral("is_error"), block.isError}};
  }
  return {};
}

// Splits a byte stream into lines ended by a line feed, a carriage return or the pair.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(const QByteArray& data, OnLine&& onLine) {
    // What is left from the previous call is an unfinished line, so new bytes are joined to it
    // before the search for line breaks.
    buffer += data;
    qsizetype start = 0;
    // The previous bytes ended in a carriage return, so a line feed at the front here belongs to
    // the same break. Feeding "a\r" and then "\nb\n" gives the lines "a" and "b", with no empty
    // line between them.
    if (skipLineFeed && !buffer.isEmpty()) {
      if (buffer.front() == '\n') start = 1;
      skipLineFeed = false;
    }
    for (qsizetype at = start; at < buffer.size(); ++at) {
      const char byte = buffer.at(at);
      if (byte != '\n' && byte != '\r') continue;
      const QByteArray line = buffer.mid(start, at - start);
      if (byte == '\r') {
        if (at + 1 < buffer.size()) {
          if (buffer.at(at + 1) == '\n') ++at;
        } else {
          skipLineFeed = true;
        }
      }
      start = at + 1;
      // The callback returns false to stop reading; the bytes after that line are dropped.
      if (!onLine(line)) {
        buffer.clear();
        return;
      }
    }
    // Only the unfinished line stays. After a carriage return at the very end nothing stays, which
    // is why skipLineFeed can look at the front of the next bytes.
    buffer.remove(0, start);
  }

  // The last line when the body does not end with a line break.
  QByteArray takeRest() { return std::exchange(buffer, {}); }

 private:
  QByteArray buffer;
  bool skipLineFeed = false;
};

// Runs one request for a stream it belongs to; destroyed with the stream.
class AnthropicStreamRequest final : public QObject {
 public:
  // The stream becomes the QObject parent and so owns this object. The provider is copied, so the
  // request does not depend on the caller keeping its own. Ending the stream from outside stops
  // the network reply through the termination handler.
  AnthropicStreamRequest(const AnthropicProvider& provider, ProviderEventStream* stream)
      : QObject(stream), provider(provider), stream(stream) {
    accumulator.onEvent = [this](ProviderEvent event) { this->stream->yield(std::move(event)); };
    stream->setOnTermination([this] { stopReply(); });
  }

  void start(const QString& systemPrompt, const QList<LLMMessage>& messages, const QList<LLMTool>& tools) {
    // A blank key fails before anything is sent, so the stream has already been finished when
    // AnthropicProvider::stream returns it.
    if (provider.apiKey.trimmed().isEmpty()) {
      log(QStringLiteral("Claude API request not sent: no API key is configured."));
      return fail(AnthropicProviderError::missingAPIKey());
    }
    const QByteArray body = QJsonDocument(AnthropicProvider::requestBody(provider.model, systemPrompt, messages, tools))
                                .toJson(QJsonDocument::Compact);
    QNetworkRequest request(provider.endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("x-api-key", provider.apiKey.toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
    // Qt applies this limit to time without any transfer, not to the whole reply: with 600,000 ms
    // a long answer may run past ten minutes as long as bytes keep coming.
    request.setTransferTimeout(static_cast<int>(provider.requestTimeout.count()));
    // The key goes to the endpoint only; a redirect is answered as the error it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply = network.post(request, body);
    connect(reply, &QNetworkReply::readyRead, this, [this] { readAvailable(); });
    connect(reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
  }

 private:
  // Gives 0 while no status line has been received, since the missing attribute converts to 0.
  int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

  void readAvailable() {
    if (stream->hasEnded()) return;
    const int code = status();
    if (code == 200) {
      splitter.feed(reply->readAll(), [this](const QByteArray& line) { return handleLine(line); });
    } else if (code != 0) {
      // Reads only what still fits: with a limit of 65,536 and 60,000 bytes held, at most 5,536
      // more. The request is cut off here only if further bytes are waiting; a body that ends
      // exactly at the limit is reported by replyFinished as whole.
      errorBody += reply->read(provider.maxErrorBodyBytes - errorBody.size());
      if (errorBody.size() >= provider.maxErrorBodyBytes && reply->bytesAvailable() > 0) {
        failWithStatus(code, true);
      }
    }
  }

  void replyFinished() {
    if (stream->hasEnded()) return;
    // Takes in bytes that came with the end of the reply. This can itself fail the stream and set
    // reply to null, so the stream is checked again before status() uses the pointer.
    readAvailable();
    if (stream->hasEnded()) return;
    const int code = status();
    if (code == 0) {
      if (reply->error() == QNetworkReply::NoError) return fail(AnthropicProviderError::invalidResponse());
      return failWithTransport();
    }
    if (code != 200) return failWithStatus(code, false);
    // The last line may lack a line break. It is handled before the transport error is looked at,
    // so its event still gets out, and an error it carries takes precedence.
    if (!handleLine(splitter.takeRest())) return;
    if (reply->error() != QNetworkReply::NoError) return failWithTransport();
    stopReply();
    stream->finish();
  }

  // Whether reading goes on.
  bool handleLine(const QByteArray& bytes) {
    if (stream->hasEnded()) return false;
    const QString line = QString::fromUtf8(bytes);
    // Other lines, such as event names and the blank separators, are skipped; the event type is
    // read from the JSON instead. Each data line is parsed as a payload of its own.
    if (!line.startsWith(QLatin1String("data:"))) return true;
    qsizetype first = 5;
    qsizetype last = line.size();
    const auto blank = [&](qsizetype at) {
      return line.at(at) == QLatin1Char(' ') || line.at(at) == QLatin1Char('\t');
    };
    while (first < last && blank(first)) ++first;
    while (last > first && blank(last - 1)) --last;
    const QString payload = line.mid(first, last - first);
    if (payload.isEmpty() || payload == QLatin1String("[DONE]")) return true;
    if (std::optional<ProviderStreamError> error = accumulator.handleSSEPayload(payload)) {
      fail(std::move(*error));
      return false;
    }
    // Handling the payload may have yielded an event whose receiver ended the stream.
    return !stream->hasEnded();
  }

  void failWithStatus(int code, bool truncated) {
    // A cut body may end inside a character; only a whole body must be valid UTF-8 throughout.
    QStringDecoder decoder(QStringConverter::Utf8,
                           truncated ? QStringConverter::Flag::Default : QStringConverter::Flag::Stateless);
    QString text = decoder(errorBody);
    // Invalid UTF-8 replaces the whole text, not just the bad bytes. The body goes into the error
    // but not into the log.
    if (decoder.hasError()) text = QStringLiteral("<no body>");
    log(QStringLiteral("Claude API request failed with HTTP %1.").arg(code));
    fail(AnthropicProviderError::httpError(code, text));
  }

  void failWithTransport() {
    const QNetworkReply::NetworkError code = reply->error();
    log(QStringLiteral("Claude API request failed: %1").arg(reply->errorString()));
    // Qt reports an expired transfer timeout as a cancelled operation. The abort in stopReply does
    // not arrive here, because the signals are disconnected before it.
    if (code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError) {
      return fail(DomainError::timedOut());
    }
    fail(DomainError(QString::fromLatin1(DomainError::networkDomain), static_cast<int>(code), reply->errorString()));
  }

  void fail(ProviderStreamError error) {
    stopReply();
    stream->finish(std::move(error));
  }

  // May be called repeatedly: reply is cleared first, so a nested or later call does nothing.
  // Disconnecting comes before abort because abort emits finished at once, which would run
  // replyFinished. Deletion is deferred since this can run inside one of the reply's own signals.
  void stopReply() {
    if (!reply) return;
    QNetworkReply* running = std::exchange(reply, nullptr);
    running->disconnect(this);
    running->abort();
    running->deleteLater();
  }

  void log(const QString& line) const {
    if (provider.debugLogger) provider.debugLogger(DebugLogCategory::model, line);
  }

  const AnthropicProvider provider;
  // The parent, which owns this object; not to be deleted here.
  ProviderEventStream* stream;
  QNetworkAccessManager network;
  QNetworkReply* reply = nullptr;
  AnthropicSSEAccumulator accumulator;
  LineSplitter splitter;
  QByteArray errorBody;
};

}  // namespace

std::unique_ptr<ProviderEventStream> AnthropicProvider::stream(const QString& systemPrompt,
                                                               const QList<LLMMessage>& messages,
                                                               const QList<LLMTool>& tools) const {
  auto events = std::make_unique<ProviderEventStream>();
  // Not a leak: the constructor hands the object to the stream as its child.
  auto* request = new AnthropicStreamRequest(*this, events.get());
  request->start(systemPrompt, messages, tools);
  return events;
}

QJsonObject AnthropicProvider::requestBody(ClaudeAPIModel model, const QString& systemPrompt,
                                           const QList<LLMMessage>& messages, const QList<LLMTool>& tools) {
  QJsonArray messageList;
  for (const LLMMessage& message : messages) {
    QJsonArray content;
    for (const LLMContentBlock& block : message.content) content.append(blockJson(block));
    messageList.append(
        QJsonObject{{QStringLiteral("role"), roleName(message.role)}, {QStringLiteral("content"), content}});
  }
  // The system prompt is sent as a block rather than a plain string because cache_control can only
  // be attached to a block; it lets the service reuse the prompt between calls.
  const QJsonObject system{
      {QStringLiteral("type"), QStringLiteral("text")},
      {QStringLiteral("text"), systemPrompt},
      {QStringLiteral("cache_control"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ephemeral")}}}};
  QJsonObject body{{QStringLiteral("model"), rawValue(model)},
                   {QStringLiteral("max_tokens"), maxTokens},
                   {QStringLiteral("stream"), true},
                   {QStringLiteral("system"), QJsonArray{system}},
                   {QStringLiteral("messages"), messageList}};
  // Without tools the key is left out altogether instead of being sent as an empty array.
  if (!tools.isEmpty()) {
    QJsonArray toolList;
    for (const LLMTool& tool : tools) {
      toolList.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                  {QStringLiteral("description"), tool.description},
                                  {QStringLiteral("input_schema"), tool.inputSchema}});
    }
    body.insert(QStringLiteral("tools"), toolList);
  }
  return body;
}

}  // namespace wendril
