#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <optional>

namespace wendril {

// What came back from one HTTP request.
struct HttpExchange {
  // Present when the server answered over HTTP.
  std::optional<int> status;
  QByteArray body;
  // Set when no HTTP answer came (refused, timed out, TLS failure ...).
  std::optional<QNetworkReply::NetworkError> transportError;

  // Sends one request on a network manager of its own and waits for the whole reply.
  static QCoro::Task<HttpExchange> send(QNetworkRequest request, QByteArray verb, QByteArray body);
};

// The bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace wendril
