#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <optional>

namespace wendril {

// What came back from one HTTP request.
struct HttpExchange {
  // Present when the server answered over HTTP.
  std::optional<int> status;
  QByteArray body;
  // Set when no HTTP answer came (refused, timed out, TLS failure ...).
  std::optional<QNetworkReply::NetworkError> transportError;
  // The server redirected the request to another origin (scheme, host or port); it was not
  // followed, so nothing went there.
  bool redirectRefused = false;
  // The reply was longer than allowed; reading stopped there and `body` is empty.
  bool bodyTooLarge = false;

  // Sends one request on a network manager of its own and waits for the whole reply.
  // Redirects are followed only within the request's own origin. With `maxBodyBytes` set, a
  // longer reply is cut off as it arrives, never held whole.
  static QCoro::Task<HttpExchange> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                        std::optional<qint64> maxBodyBytes = std::nullopt);

  // Whether a request that carries credentials may go to this address: https, or plain http
  // only to this computer.
  enum class AddressVerdict { allowed, insecure, invalid };
  static AddressVerdict checkAddress(const QUrl& url);
  // Same scheme, host and port.
  static bool isSameOrigin(const QUrl& a, const QUrl& b);
};

// The bytes as UTF-8 text, or none when they are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace wendril
