#pragma once

#include <QUrl>
#include <chrono>
#include <functional>

#include "assistant/FennowChatBackend.h"
#include "assistant/HttpExchange.h"

namespace wendril {

// The Zo chat API: one POST of the prompt to `host` + "/zo/ask" with a bearer token; the
// reply's "output" comes back as one chunk.
class ZoBackend final : public FennowChatBackend {
 public:
  static inline const QString modelName = QStringLiteral("vercel:moonshotai/kimi-k2.5");
  // From the send to the reply's last byte.
  static constexpr int requestTimeoutMs = 120000;
  // A longer reply is not read: it would only freeze the panel that shows it.
  static constexpr qint64 maxReplyBytes = 1024 * 1024;
  // The reply's text quoted in an error, at most.
  static constexpr qsizetype maxQuotedErrorCharacters = 1000;

  // Waits for a key that is still on its way; none when it did not come.
  using ApiKeyWait = std::function<QCoro::Task<std::optional<QString>>()>;

  ZoBackend(QString host, QString apiKey) : host(std::move(host)), apiKey(std::move(apiKey)) {}
  // The key is still being read: each request waits for it before anything is sent.
  ZoBackend(QString host, ApiKeyWait pendingApiKey) : host(std::move(host)), pendingApiKey(std::move(pendingApiKey)) {}

  QCoro::Task<std::optional<FennowChatBackendError>> ask(QString prompt, std::optional<QString> screenContext,
                                                         std::function<void(const QString&)> onChunk) override;

  // The request's address, or why none may be used: the key and the screen context never go
  // over plain http:// except to this computer.
  static std::optional<FennowChatBackendError> checkAddress(const QUrl& url);

  const QString host;
  const QString apiKey;
  const ApiKeyWait pendingApiKey;
  // The error when the pending key does not come.
  QString keyMissingMessage =
      QStringLiteral("The chat API key has not come from the secret service yet. Nothing was sent.");
  // Tests shorten it.
  std::chrono::milliseconds requestTimeout{requestTimeoutMs};
  // Where the request is kept while under way, to be ended at the app's quit.
  HttpSends* sends = nullptr;
};

}  // namespace wendril
