#pragma once

#include <QUrl>

#include "assistant/FennowChatBackend.h"

namespace wendril {

// The Zo chat API: one POST of the prompt to `host` + "/zo/ask" with a bearer token; the
// reply's "output" comes back as one chunk.
class ZoBackend final : public FennowChatBackend {
 public:
  static inline const QString modelName = QStringLiteral("vercel:moonshotai/kimi-k2.5");
  static constexpr int requestTimeoutMs = 120000;

  ZoBackend(QString host, QString apiKey) : host(std::move(host)), apiKey(std::move(apiKey)) {}

  QCoro::Task<std::optional<FennowChatBackendError>> ask(QString prompt, std::optional<QString> screenContext,
                                                         std::function<void(const QString&)> onChunk) override;

  // The request's address, or why none may be used: the key and the screen context never go
  // over plain http:// except to this computer.
  static std::optional<FennowChatBackendError> checkAddress(const QUrl& url);

  const QString host;
  const QString apiKey;
};

}  // namespace wendril
