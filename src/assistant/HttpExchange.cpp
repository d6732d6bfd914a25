#include "assistant/HttpExchange.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <memory>

namespace wendril {

namespace {

// What Qt's HTTP layer may hold unread for a capped reply before it stops reading the socket.
constexpr qint64 cappedReadBufferBytes = 64 * 1024;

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

QCoro::Task<HttpExchange> HttpExchange::send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                             std::optional<qint64> maxBodyBytes) {
  // Qt's default follows redirects to any host and re-sends the body and the credentials
  // there; here each redirect is checked first.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkAccessManager manager;
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
  QNetworkReply* raw = reply.get();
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
  QByteArray received;
  if (maxBodyBytes) {
    raw->setReadBufferSize(std::min(*maxBodyBytes + 1, cappedReadBufferBytes));
    const auto take = [raw, &exchange, &received, limit = *maxBodyBytes] {
      if (exchange.bodyTooLarge) return;
      const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
      if (announced.isValid() && announced.toLongLong() > limit) {
        exchange.bodyTooLarge = true;
      } else {
        received += raw->read(limit + 1 - received.size());
        if (received.size() > limit) exchange.bodyTooLarge = true;
      }
      if (exchange.bodyTooLarge) {
        received.clear();
        raw->abort();
      }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, take);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
  }
  if (!raw->isFinished()) {
    co_await raw;
    // The reply resumes this inside its own signal (an abort above included); it and its
    // manager are deleted only once that has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  if (exchange.redirectRefused || exchange.bodyTooLarge) co_return exchange;
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    exchange.status = status.toInt();
    exchange.body = maxBodyBytes ? received + raw->readAll() : raw->readAll();
    if (maxBodyBytes && exchange.body.size() > *maxBodyBytes) {
      exchange.bodyTooLarge = true;
      exchange.body.clear();
    }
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
