#include "core/BoundedReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace wendril {

namespace {

bool isRedirect(const QNetworkReply& reply) {
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return status >= 300 && status < 400;
}

}  // namespace

BoundedReply::BoundedReply(QNetworkReply* reply, Limits limits, std::function<void(const QByteArray&)> sink)
    : QObject(reply), reply(reply), maxBodyBytes(limits.maxBodyBytes), sink(std::move(sink)) {
  // No read buffer limit: with one, Qt stalls on a followed redirect's own body and slows large replies.
  // Each piece is taken as it arrives instead.
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { checkAnnouncedLength(); });
  connect(reply, &QNetworkReply::readyRead, this, [this] { take(); });
  connect(reply, &QNetworkReply::finished, this, [this] {
    take();
    deadline.stop();
  });
  if (limits.deadline) {
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::CoarseTimer);
    connect(&deadline, &QTimer::timeout, this, [this] { halt(Stop::deadlinePassed); });
    deadline.start(*limits.deadline);
  }
}

void BoundedReply::checkAnnouncedLength() {
  if (stopped != Stop::none || !maxBodyBytes || reply->isFinished() || isRedirect(*reply)) return;
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && announced.toLongLong() > *maxBodyBytes) halt(Stop::bodyTooLarge);
}

void BoundedReply::take() {
  if (stopped != Stop::none || !reply->isOpen()) return;
  const QByteArray piece = reply->readAll();
  if (piece.isEmpty()) return;
  if (maxBodyBytes && received + piece.size() > *maxBodyBytes) return halt(Stop::bodyTooLarge);
  received += piece.size();
  if (sink) {
    sink(piece);
  } else {
    kept += piece;
  }
}

void BoundedReply::halt(Stop why) {
  if (stopped != Stop::none) return;
  stopped = why;
  deadline.stop();
  kept.clear();
  // The reply's owner hears of it through `finished`, emitted from inside abort().
  if (!reply->isFinished()) reply->abort();
}

}  // namespace wendril
