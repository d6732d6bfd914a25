#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <optional>
#include <vector>

namespace wendril {

// The requests one owner has under way, to be ended together when it goes (the app's quit): a
// request still waiting for its reply then would keep its coroutines, and all they hold, for good.
class HttpSends {
 public:
  HttpSends() = default;
  HttpSends(const HttpSends&) = delete;
  HttpSends& operator=(const HttpSends&) = delete;
  ~HttpSends();

  // Aborts every request under way: each ends as cancelled, its callers resumed, before this
  // returns. A request asked for afterwards ends the same way without going out.
  void cancelAll();
  std::size_t underWay() const { return waiting.size(); }

  class Wait;

 private:
  friend struct HttpExchange;
  std::vector<Wait*> waiting;
  bool cancelled = false;
};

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
  // only within the request's own origin. With `sends`, the request is ended by its cancelAll().
  static QCoro::Task<HttpExchange> send(QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds,
                                        HttpSends* sends = nullptr);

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
