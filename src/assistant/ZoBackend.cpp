#include "assistant/ZoBackend.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "assistant/HttpExchange.h"
#include "assistant/NetworkErrorText.h"

namespace wendril {

std::optional<FennowChatBackendError> ZoBackend::checkAddress(const QUrl& url) {
  switch (HttpExchange::checkAddress(url)) {
    case HttpExchange::AddressVerdict::allowed:
      return std::nullopt;
    case HttpExchange::AddressVerdict::insecure:
      return FennowChatBackendError{FennowChatBackendError::Kind::insecureHost, {}};
    case HttpExchange::AddressVerdict::invalid:
      break;
  }
  return FennowChatBackendError{FennowChatBackendError::Kind::invalidHost, {}};
}

QCoro::Task<std::optional<FennowChatBackendError>> ZoBackend::ask(QString prompt, std::optional<QString> screenContext,
                                                                  std::function<void(const QString&)> onChunk) {
  QString key = apiKey;
  if (pendingApiKey) {
    const std::optional<QString> arrived = co_await pendingApiKey();
    if (!arrived) {
      co_return FennowChatBackendError{FennowChatBackendError::Kind::transport, keyMissingMessage};
    }
    key = *arrived;
  }
  if (host.isEmpty() || key.isEmpty())
    co_return FennowChatBackendError{FennowChatBackendError::Kind::notConfigured, {}};
  QString input = prompt;
  if (screenContext && !screenContext->isEmpty()) {
    input += QStringLiteral("\n\n[Screen context from frontmost window]\n") + *screenContext;
  }
  // The path is appended as text: the host is used as the user typed it.
  const QUrl url(host + QStringLiteral("/zo/ask"), QUrl::StrictMode);
  if (auto refused = checkAddress(url)) co_return refused;

  QNetworkRequest request(url);
  request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  const QByteArray body =
      QJsonDocument(QJsonObject{{"input", input}, {"model_name", modelName}}).toJson(QJsonDocument::Compact);
  const HttpExchange exchange =
      co_await HttpExchange::send(request, "POST", body, {requestTimeout, maxReplyBytes}, sends);
  if (exchange.redirectRefused) {
    co_return FennowChatBackendError{
        FennowChatBackendError::Kind::transport,
        QStringLiteral("The chat service redirected the request to another address; it was not followed.")};
  }
  if (exchange.bodyTooLarge) {
    co_return FennowChatBackendError{
        FennowChatBackendError::Kind::transport,
        QStringLiteral("The chat service's reply is larger than %1 MB; it was not read.").arg(maxReplyBytes >> 20)};
  }
  if (exchange.transportError) {
    co_return FennowChatBackendError{FennowChatBackendError::Kind::transport,
                                     networkErrorText(*exchange.transportError)};
  }
  if (exchange.status != 200) {
    QString quoted = decodeUtf8(exchange.body).value_or("Unknown error");
    if (quoted.size() > maxQuotedErrorCharacters) {
      qsizetype cut = maxQuotedErrorCharacters;
      // Never half a character outside the Basic Multilingual Plane.
      if (quoted.at(cut - 1).isHighSurrogate()) --cut;
      quoted = quoted.left(cut) + QChar(0x2026);
    }
    co_return FennowChatBackendError{FennowChatBackendError::Kind::serverError,
                                     QStringLiteral("HTTP %1: ").arg(*exchange.status) + quoted};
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
