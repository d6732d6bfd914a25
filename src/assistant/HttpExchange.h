#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <optional>

namespace wendril {

// What came back from one HTTP request.
struct HttpExchange {
  // Present when the server answered over HTTP.
  std::optional<int> status;
  QByteArray body;
  // Set when no whole HTTP answer came (refused, timed out, TLS failure ...); TimeoutError when
  // the deadline passed.
  std::optional<QNetworkReply::NetworkError> transportError;
  // The server redirected the request to another origin (scheme, host or port); it was not
  // followed, so nothing went there.
  bool redirectRefused = false;
  // The reply was longer than allowed; reading stopped there and `body` is empty.
  bool bodyTooLarge = false;

  // What one exchange may take at most.
  struct Bounds {
    // From the send to the reply's last byte, however the bytes trickle in.
    std::chrono::milliseconds deadline;
    qint64 maxBodyBytes;
  };

  // Sends one request on a network manager of its own and waits for the whole reply, within
  // `bounds`: a longer reply is cut off as it arrives, never held whole. Redirects are followed
  // only within the request's own origin.
  static QCoro::Task<HttpExchange> send(QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds);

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
