#include "assistant/ZoBackend.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include "assistant/HttpExchange.h"
#include "assistant/NetworkErrorText.h"

namespace wendril {

std::optional<FennowChatBackendError> ZoBackend::checkAddress(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty())
    return FennowChatBackendError{FennowChatBackendError::Kind::invalidHost, {}};
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return std::nullopt;
  if (scheme != QStringLiteral("http")) return FennowChatBackendError{FennowChatBackendError::Kind::invalidHost, {}};
  const QString hostName = url.host().toLower();
  if (hostName == QStringLiteral("localhost") || QHostAddress(hostName).isLoopback()) return std::nullopt;
  return FennowChatBackendError{FennowChatBackendError::Kind::insecureHost, {}};
}

QCoro::Task<std::optional<FennowChatBackendError>> ZoBackend::ask(QString prompt, std::optional<QString> screenContext,
                                                                  std::function<void(const QString&)> onChunk) {
  if (host.isEmpty() || apiKey.isEmpty())
    co_return FennowChatBackendError{FennowChatBackendError::Kind::notConfigured, {}};
  QString input = prompt;
  if (screenContext && !screenContext->isEmpty()) {
    input += QStringLiteral("\n\n[Screen context from frontmost window]\n") + *screenContext;
  }
  // The path is appended as text: the host is used as the user typed it.
  const QUrl url(host + QStringLiteral("/zo/ask"), QUrl::StrictMode);
  if (auto refused = checkAddress(url)) co_return refused;

  QNetworkRequest request(url);
  request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  request.setTransferTimeout(requestTimeoutMs);
  const QByteArray body =
      QJsonDocument(QJsonObject{{"input", input}, {"model_name", modelName}}).toJson(QJsonDocument::Compact);
  const HttpExchange exchange = co_await HttpExchange::send(request, "POST", body);
  if (exchange.transportError) {
    co_return FennowChatBackendError{FennowChatBackendError::Kind::transport,
                                     networkErrorText(*exchange.transportError)};
  }
  if (exchange.status != 200) {
    co_return FennowChatBackendError{
        FennowChatBackendError::Kind::serverError,
        QStringLiteral("HTTP %1: ").arg(*exchange.status) + decodeUtf8(exchange.body).value_or("Unknown error")};
  }
  const QJsonDocument document = QJsonDocument::fromJson(exchange.body);
  const QJsonValue output = document.object().value("output");
  if (!document.isObject() || !output.isString()) {
    co_return FennowChatBackendError{FennowChatBackendError::Kind::invalidResponse, {}};
  }
  if (onChunk) onChunk(output.toString());
  co_return std::nullopt;
}

}  // namespace wendril
