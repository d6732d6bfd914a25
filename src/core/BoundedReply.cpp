#include "core/BoundedReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>

namespace wendril {

namespace {

bool isRedirect(const QNetworkReply& reply) {
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return status >= 300 && status < 400;
}

}  // namespace

BoundedReply::BoundedReply(QNetworkReply* reply, Limits limits, std::function<void(const QByteArray&)> sink)
    : QObject(reply), reply(reply), maxBodyBytes(limits.maxBodyBytes), sink(std::move(sink)) {
  // Qt's network thread reads on into memory for as long as nothing limits it, and hands the
  // pieces over faster than a busy main thread takes them: a cap checked here alone comes late, and
  // the abort later still. With a read buffer, the network thread stops reading once that much waits
  // here, so the peer is held at the socket until the cap is seen and the connection closed. Large
  // enough for a followed redirect's own body, which nobody takes.
  reply->setReadBufferSize(readBufferBytes);
  // A request that carries a body (any custom verb does, even an empty one) is started by Qt from
  // a queued call, and only then is the network thread's side connected to hear of the size: the
  // size given above is lost for it, and the network thread reads on unbounded. Given again once
  // that call has run, it reaches the network thread right behind the request's start.
  QMetaObject::invokeMethod(
      this, [reply] { reply->setReadBufferSize(readBufferBytes); }, Qt::QueuedConnection);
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
  largestPiece = std::max(largestPiece, qint64(piece.size()));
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
