#include "assistant/HttpExchange.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

#include "core/BoundedReply.h"

namespace wendril {

namespace {

int defaultPort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QStringLiteral("https") ? 443 : scheme == QStringLiteral("http") ? 80 : -1);
}

}  // namespace

// The end of one reply, awaited by the coroutine that owns the reply. It resumes outside the
// reply's own signals, so that the coroutine may delete the reply as it goes on.
class HttpSends::Wait {
 public:
  Wait(QNetworkReply* reply, HttpSends* sends) : reply(reply), sends(sends) {}
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() { leave(); }

  // What `co_await` takes; the wait itself stays where it was made.
  struct Awaiter {
    Wait& wait;
    bool await_ready() const { return wait.reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) { wait.suspend(handle); }
    void await_resume() const {}
  };
  Awaiter end() { return Awaiter{*this}; }

  // Ended by its owner rather than by the reply.
  bool wasCancelled() const { return cancelled; }

 private:
  friend class HttpSends;

  void suspend(std::coroutine_handle<> handle) {
    waiting = handle;
    context = std::make_unique<QObject>();
    QObject::connect(
        reply, &QNetworkReply::finished, context.get(), [this] { resume(); }, Qt::QueuedConnection);
    if (sends) sends->waiting.push_back(this);
  }
  void cancel() {
    cancelled = !reply->isFinished();
    leave();
    reply->abort();
    resume();
  }
  void resume() {
    leave();
    if (const std::coroutine_handle<> handle = std::exchange(waiting, {})) handle.resume();
  }
  // A resumption already queued goes with the context.
  void leave() {
    context.reset();
    if (sends) std::erase(sends->waiting, this);
  }

  QNetworkReply* reply;
  HttpSends* sends;
  std::coroutine_handle<> waiting;
  std::unique_ptr<QObject> context;
  bool cancelled = false;
};

HttpSends::~HttpSends() {
  // Resuming callers while their owner goes down would run them on what is already gone.
  for (Wait* wait : waiting) wait->sends = nullptr;
}

void HttpSends::cancelAll() {
  cancelled = true;
  while (!waiting.empty()) waiting.back()->cancel();
}

bool HttpExchange::isSameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

HttpExchange::AddressVerdict HttpExchange::checkAddress(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return AddressVerdict::invalid;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return AddressVerdict::allowed;
  if (scheme != QStringLiteral("http")) return AddressVerdict::invalid;
  const QString hostName = url.host().toLower();
  if (hostName == QStringLiteral("localhost") || QHostAddress(hostName).isLoopback()) return AddressVerdict::allowed;
  return AddressVerdict::insecure;
}

QCoro::Task<HttpExchange> HttpExchange::send(QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds,
                                             HttpSends* sends) {
  HttpExchange exchange;
  if (sends && sends->cancelled) {
    exchange.transportError = QNetworkReply::OperationCanceledError;
    co_return exchange;
  }
  // Qt's default follows redirects to any host and re-sends the body and the credentials
  // there; here each redirect is checked first.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  QNetworkReply* raw = reply.get();
  const auto* bounded = new BoundedReply(raw, {bounds.deadline, bounds.maxBodyBytes});
  QUrl current = request.url();
  QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, &exchange, &current](const QUrl& target) {
    const QUrl next = current.resolved(target);
    if (!isSameOrigin(current, next)) {
      exchange.redirectRefused = true;
      raw->abort();
      return;
    }
    current = next;
    emit raw->redirectAllowed();
  });
  HttpSends::Wait replyEnd(raw, sends);
  co_await replyEnd.end();
  if (replyEnd.wasCancelled()) {
    exchange.transportError = QNetworkReply::OperationCanceledError;
    co_return exchange;
  }
  if (exchange.redirectRefused) co_return exchange;
  switch (bounded->stop()) {
    case BoundedReply::Stop::bodyTooLarge:
      exchange.bodyTooLarge = true;
      co_return exchange;
    case BoundedReply::Stop::deadlinePassed:
      exchange.transportError = QNetworkReply::TimeoutError;
      co_return exchange;
    case BoundedReply::Stop::none:
      break;
  }
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    exchange.status = status.toInt();
    exchange.body = bounded->body();
  } else {
    exchange.transportError =
        raw->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : raw->error();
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
