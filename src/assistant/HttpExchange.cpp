#include "assistant/HttpExchange.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <memory>

#include "core/BoundedReply.h"

namespace wendril {

namespace {

int defaultPort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QStringLiteral("https") ? 443 : scheme == QStringLiteral("http") ? 80 : -1);
}

}  // namespace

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

QCoro::Task<HttpExchange> HttpExchange::send(QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds) {
  // Qt's default follows redirects to any host and re-sends the body and the credentials
  // there; here each redirect is checked first.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  QNetworkReply* raw = reply.get();
  const auto* bounded = new BoundedReply(raw, {bounds.deadline, bounds.maxBodyBytes});
  HttpExchange exchange;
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
  if (!raw->isFinished()) {
    co_await raw;
    // The reply resumes this inside its own signal (an abort included); it and its manager are
    // deleted only once that has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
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
