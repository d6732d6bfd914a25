#include "assistant/HttpExchange.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <memory>

namespace wendril {

QCoro::Task<HttpExchange> HttpExchange::send(QNetworkRequest request, QByteArray verb, QByteArray body) {
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  co_await reply.get();
  HttpExchange exchange;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    exchange.status = status.toInt();
    exchange.body = reply->readAll();
  } else {
    exchange.transportError =
        reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
  }
  co_return exchange;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace wendril
