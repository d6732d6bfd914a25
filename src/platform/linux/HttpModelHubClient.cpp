#include "platform/linux/HttpModelHubClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>

#include "core/BoundedReply.h"
#include "core/FileIO.h"
#include "core/MainThread.h"

namespace wendril {

namespace {

const QString hubDomain = QStringLiteral("Wendril.ModelHub");

QString encodeSegments(const QString& path) {
  QStringList segments = path.split(QLatin1Char('/'));
  for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
  return segments.join(QLatin1Char('/'));
}

QString encodeWhole(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

std::optional<QUrl> nextPage(const QNetworkReply& reply) {
  static const QRegularExpression next(QStringLiteral(R"(<([^>]+)>\s*;\s*rel="?next"?)"));
  const QRegularExpressionMatch match = next.match(QString::fromLatin1(reply.rawHeader("Link")));
  if (!match.hasMatch()) return std::nullopt;
  return reply.url().resolved(QUrl(match.captured(1)));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// One request at a time, with a watchdog that fails it as timed out when nothing arrives for
// the time-out, and the failure classification both jobs share.
class HubJob : public QObject {
 public:
  HubJob(QNetworkAccessManager& network, std::chrono::milliseconds timeout, QObject* parent)
      : QObject(parent), network(network) {
    watchdog.setSingleShot(true);
    watchdog.setInterval(timeout);
    connect(&watchdog, &QTimer::timeout, this, [this] {
      timedOut = true;
      if (reply) reply->abort();
    });
  }

 protected:
  // The body goes to `sink` as it arrives, or is kept for `body()`.
  QNetworkReply* get(const QUrl& url, BoundedReply::Limits limits, std::function<void(const QByteArray&)> sink = {}) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Sizes are checked byte for byte, so nothing may arrive compressed.
    request.setRawHeader("Accept-Encoding", "identity");
    timedOut = false;
    reply = network.get(request);
    bounded = new BoundedReply(reply, limits, std::move(sink));
    connect(reply, &QNetworkReply::readyRead, this, [this] { watchdog.start(); });
    watchdog.start();
    return reply;
  }

  // The body of the running reply so far, when it has no sink.
  QByteArray body() const { return bounded ? bounded->body() : QByteArray(); }

  // Takes the finished reply; the failure it ended in, if any. `tooLarge` is the failure of a
  // body that passed its cap.
  std::optional<DomainError> takeReply(const QString& what, const DomainError& tooLarge) {
    watchdog.stop();
    QNetworkReply* finished = std::exchange(reply, nullptr);
    const BoundedReply::Stop stop = std::exchange(bounded, nullptr)->stop();
    finished->deleteLater();
    if (cancelled) return DomainError::cancelled();
    if (timedOut || stop == BoundedReply::Stop::deadlinePassed || finished->error() == QNetworkReply::TimeoutError) {
      return DomainError::timedOut();
    }
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && !isSuccess(status)) {
      return DomainError(hubDomain, status,
                         QStringLiteral("The model hub answered HTTP %1 for %2.").arg(status).arg(what));
    }
    if (stop == BoundedReply::Stop::bodyTooLarge) return tooLarge;
    if (finished->error() != QNetworkReply::NoError) {
      return DomainError(QString::fromLatin1(DomainError::networkDomain), static_cast<int>(finished->error()),
                         finished->errorString());
    }
    return std::nullopt;
  }

  void abortReply() {
    watchdog.stop();
    if (!reply) return;
    bounded = nullptr;
    QNetworkReply* running = std::exchange(reply, nullptr);
    running->disconnect(this);
    running->abort();
    running->deleteLater();
  }

  QNetworkAccessManager& network;
  QNetworkReply* reply = nullptr;
  // Belongs to `reply`.
  BoundedReply* bounded = nullptr;
  QTimer watchdog;
  bool timedOut = false;
  bool cancelled = false;
};

class ListingJob final : public HubJob {
 public:
  ListingJob(QNetworkAccessManager& network, std::chrono::milliseconds timeout,
             std::chrono::milliseconds listingTimeout, QString repository, QObject* parent)
      : HubJob(network, timeout, parent), repository(std::move(repository)), deadline(listingTimeout) {
    promise.start();
  }
  ~ListingJob() override {
    abortReply();
    destroying = true;
    finish(DomainError::cancelled());
  }

  QFuture<Result<QList<ModelHubFile>>> future() { return promise.future(); }

  // Every page shares the listing's deadline and its cap.
  void fetch(const QUrl& url) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    if (left.count() <= 0) return finish(DomainError::timedOut());
    QNetworkReply* page = get(url, {left, HttpModelHubClient::maxListingBytes - listedBytes});
    connect(page, &QNetworkReply::finished, this, [this] { pageFinished(); });
  }

 private:
  void pageFinished() {
    QNetworkReply* page = reply;
    const QByteArray received = body();
    const DomainError tooLarge(hubDomain, modelHubOversizedListing,
                               QStringLiteral("The model hub's file list for %1 is larger than %2 MB; it was not read.")
                                   .arg(repository)
                                   .arg(HttpModelHubClient::maxListingBytes >> 20));
    if (std::optional<DomainError> failure = takeReply(repository, tooLarge)) return finish(*failure);
    listedBytes += received.size();
    const QJsonDocument document = QJsonDocument::fromJson(received);
    if (!document.isArray()) {
      return finish(
          DomainError(hubDomain, modelHubMalformedListing,
                      QStringLiteral("The model hub sent a file list for %1 that could not be read.").arg(repository)));
    }
    for (const QJsonValue& value : document.array()) {
      const QJsonObject entry = value.toObject();
      if (entry.value(QStringLiteral("type")).toString() != QStringLiteral("file")) continue;
      const QJsonObject lfs = entry.value(QStringLiteral("lfs")).toObject();
      const QJsonValue size = lfs.contains(QStringLiteral("size")) ? lfs.value(QStringLiteral("size"))
                                                                   : entry.value(QStringLiteral("size"));
      files.append({entry.value(QStringLiteral("path")).toString(), size.isDouble() ? size.toInteger(-1) : -1});
    }
    if (const std::optional<QUrl> next = nextPage(*page)) return fetch(*next);
    finish(files);
  }

  void finish(Result<QList<ModelHubFile>> result) {
    if (done) return;
    done = true;
    promise.addResult(std::move(result));
    promise.finish();
    if (!destroying) deleteLater();
  }

  QString repository;
  QDeadlineTimer deadline;
  qint64 listedBytes = 0;
  QList<ModelHubFile> files;
  QPromise<Result<QList<ModelHubFile>>> promise;
  bool done = false;
  bool destroying = false;
};

class DownloadJob final : public HubJob {
 public:
  struct Space {
    qint64 maxUnlistedFileBytes;
    qint64 keptFreeBytes;
    std::function<std::optional<qint64>(const QString&)> freeBytes;
  };

  DownloadJob(QNetworkAccessManager& network, std::chrono::milliseconds timeout, QString fileBase,
              ModelHubDownloadRequest request, Space space, QObject* parent)
      : HubJob(network, timeout, parent),
        fileBase(std::move(fileBase)),
        request(std::move(request)),
        space(std::move(space)) {
    promise.start();
    destination = QDir::cleanPath(this->request.destination);
    temporary = destination + QStringLiteral(".download");
  }
  ~DownloadJob() override {
    destroying = true;
    // The files being written in place are not pulled from under the worker.
    moving.waitForFinished();
    fail(DomainError::cancelled());
  }

  QFuture<Result<void>> future() { return promise.future(); }

  void start() {
    for (const ModelHubFile& file : request.files) {
      if (!HttpModelHubClient::isSafeRelativePath(file.path)) {
        return fail(
            DomainError(hubDomain, modelHubUnsafePath,
                        QStringLiteral("The model hub listed a file outside its repository: %1").arg(file.path)));
      }
    }
    // A size past the most a model file can be is no size a listing honestly gives: added up, such
    // sizes would wrap and pass the free-space check, and each would be its file's cap.
    for (const ModelHubFile& file : request.files) {
      if (file.size > space.maxUnlistedFileBytes) {
        return fail(DomainError(hubDomain, modelHubMalformedListing,
                                QStringLiteral("The model hub listed %1 bytes for %2, more than the %3 bytes a model "
                                               "file can be; the download was not started.")
                                    .arg(file.size)
                                    .arg(file.path)
                                    .arg(space.maxUnlistedFileBytes)));
      }
      if (__builtin_add_overflow(totalBytes, std::max<qint64>(file.size, 0), &totalBytes)) {
        return fail(DomainError(hubDomain, modelHubMalformedListing,
                                QStringLiteral("The model hub listed sizes for %1 that add up past any disk; the "
                                               "download was not started.")
                                    .arg(request.repository)));
      }
    }
    if (request.cancellation) {
      QPointer<DownloadJob> self(this);
      request.cancellation->onCancel([self] {
        postToMainThread([self] {
          if (self) self->cancel();
        });
      });
      if (request.cancellation->isCancelled()) return fail(DomainError::cancelled());
    }
    // A folder left by an earlier interrupted run is of no use.
    QDir(temporary).removeRecursively();
    if (!makePrivateFolder(temporary)) return fail(fileError(QStringLiteral("create"), temporary));
    // Where the disk renames nothing, each file is then written at its place through a hidden copy
    // of its bytes, beside the downloaded file: twice the largest file more, at its peak.
    if (writePathOf(temporary) == WritePath::inPlace) {
      for (const ModelHubFile& file : request.files)
        inPlaceBytes = std::max(inPlaceBytes, 2 * std::max<qint64>(file.size, 0));
    }
    if (const std::optional<qint64> free = freeNow(); free && *free - totalBytes - inPlaceBytes < space.keptFreeBytes) {
      const QString needs =
          inPlaceBytes > 0
              ? QStringLiteral("%1 bytes (%2 of them to write them in place, as this disk renames nothing)")
                    .arg(totalBytes + inPlaceBytes)
                    .arg(inPlaceBytes)
              : QStringLiteral("%1 bytes").arg(totalBytes);
      return fail(noSpace(QStringLiteral("The model's files need %1 and %2 bytes are free on the disk of %3; "
                                         "Wendril keeps %4 bytes free, so the download was not started.")
                              .arg(needs)
                              .arg(*free)
                              .arg(QDir::toNativeSeparators(destination))
                              .arg(space.keptFreeBytes)));
    }
    fetchNext();
  }

 private:
  void cancel() {
    if (done || moving.isRunning()) return;
    cancelled = true;
    fail(DomainError::cancelled());
  }

  DomainError fileError(const QString& action, const QString& path) const {
    return DomainError(hubDomain, modelHubFileError, QStringLiteral("Could not %1 %2.").arg(action, path));
  }

  static DomainError noSpace(const QString& message) { return DomainError(hubDomain, modelHubNoSpace, message); }

  std::optional<qint64> freeNow() const { return space.freeBytes ? space.freeBytes(temporary) : std::nullopt; }

  void fetchNext() {
    if (index == request.files.size()) return moveIntoPlace();
    const ModelHubFile& file = request.files.at(index);
    const QString path = temporary + QLatin1Char('/') + file.path;
    makePrivateFolder(QFileInfo(path).absolutePath());
    output.setFileName(path);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || !restrictToOwner(path)) {
      return fail(fileError(QStringLiteral("write"), path));
    }
    received = 0;
    lastSpaceCheck = 0;
    // A file longer than listed is cut off at once, before it can fill the disk; one listed without
    // a size at the most a model file is, or sooner where the disk would fill.
    qint64 cap = file.size;
    capByFreeSpace = false;
    if (file.size < 0) {
      cap = space.maxUnlistedFileBytes;
      if (const std::optional<qint64> free = freeNow(); free && *free - space.keptFreeBytes < cap) {
        cap = std::max<qint64>(*free - space.keptFreeBytes, 0);
        capByFreeSpace = true;
      }
    }
    currentCap = cap;
    QNetworkReply* body = get(QUrl(fileBase + encodeSegments(file.path)), {std::nullopt, cap},
                              [this](const QByteArray& piece) { store(piece); });
    connect(body, &QNetworkReply::finished, this, [this] { fileFinished(); });
  }

  void store(const QByteArray& piece) {
    if (!reply) return;
    // An error page is no part of the file; its status is the failure.
    if (!isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) return;
    if (output.write(piece) != piece.size()) return fail(fileError(QStringLiteral("write"), output.fileName()));
    received += piece.size();
    // The disk fills with what others write too: looked at again as the file grows, so that the
    // app's own stores keep their room.
    if (received - lastSpaceCheck >= HttpModelHubClient::spaceCheckBytes) {
      lastSpaceCheck = received;
      const qint64 toCome = std::max<qint64>(request.files.at(index).size - received, 0) + inPlaceBytes;
      if (const std::optional<qint64> free = freeNow(); free && *free - space.keptFreeBytes < toCome) {
        return fail(noSpace(QStringLiteral("The disk of %1 filled while %2 was downloaded: %3 bytes are free, %4 more "
                                           "are to come, and Wendril keeps %5 bytes free; the download was stopped.")
                                .arg(QDir::toNativeSeparators(destination), request.files.at(index).path)
                                .arg(*free)
                                .arg(toCome)
                                .arg(space.keptFreeBytes)));
      }
    }
    reportProgress();
  }

  void fileFinished() {
    if (done) return;
    const ModelHubFile& file = request.files.at(index);
    DomainError tooLarge(hubDomain, modelHubOversizedFile,
                         QStringLiteral("The file %1 is larger than the %2 bytes listed; its download was stopped.")
                             .arg(file.path)
                             .arg(file.size));
    if (file.size < 0 && capByFreeSpace) {
      tooLarge = noSpace(QStringLiteral("The model server listed no size for %1 and sent more than the %2 bytes that "
                                        "fit on the disk while Wendril keeps %3 bytes free; its download was stopped.")
                             .arg(file.path)
                             .arg(currentCap)
                             .arg(space.keptFreeBytes));
    } else if (file.size < 0) {
      tooLarge = DomainError(hubDomain, modelHubUnsizedTooLarge,
                             QStringLiteral("The model server listed no size for %1 and sent more than %2 bytes, the "
                                            "most a model file is taken at; its download was stopped.")
                                 .arg(file.path)
                                 .arg(currentCap));
    }
    const QString got = file.size >= 0 ? QStringLiteral("%1 of %2 bytes").arg(received).arg(file.size)
                                       : QStringLiteral("%1 bytes").arg(received);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (std::optional<DomainError> failure = takeReply(file.path, tooLarge)) {
      // A connection that broke off: say how far the file got.
      if (failure->domain == QLatin1String(DomainError::networkDomain) && failure->code > 0) {
        return fail(DomainError(
            hubDomain, modelHubIncompleteFile,
            QStringLiteral("The download of %1 broke off after %2: %3.").arg(file.path, got, failure->message),
            std::make_shared<DomainError>(*failure)));
      }
      return fail(*failure);
    }
    // Qt ends a reply whose connection closed mid-body without an error when the close is seen
    // before the read; the body falling short of its own announced length is the same break.
    if (announced.isValid() && received < announced.toLongLong()) {
      return fail(DomainError(hubDomain, modelHubIncompleteFile,
                              QStringLiteral("The download of %1 broke off after %2.").arg(file.path, got)));
    }
    if (!output.flush()) return fail(fileError(QStringLiteral("write"), output.fileName()));
    output.close();
    if (file.size >= 0 && received != file.size) {
      return fail(DomainError(hubDomain, modelHubIncompleteFile,
                              QStringLiteral("The file %1 arrived incomplete (%2 of %3 bytes).")
                                  .arg(file.path)
                                  .arg(received)
                                  .arg(file.size)));
    }
    completedBytes += received;
    received = 0;
    ++index;
    fetchNext();
  }

  void moveIntoPlace() {
    if (request.cancellation && request.cancellation->isCancelled()) return fail(DomainError::cancelled());
    makePrivateFolder(QFileInfo(destination).absolutePath());
    if (!QFileInfo::exists(destination) && QDir().rename(temporary, destination)) return moved();
    // Into an existing folder one by one, on a thread of its own: where the disk refuses every
    // rename (some FUSE file systems) each file's bytes are written twice over, which takes long
    // for a model. Too late to cancel by then: the files land.
    QStringList paths;
    for (const ModelHubFile& file : request.files) paths.append(file.path);
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
      watcher->deleteLater();
      const QString error = watcher->result();
      if (!error.isEmpty()) return fail(DomainError(hubDomain, modelHubFileError, error));
      moved();
    });
    moving = QtConcurrent::run(moveFilesIntoPlace, temporary, destination, paths);
    watcher->setFuture(moving);
  }

  void moved() {
    if (lastReported < 1.0 && request.progress) request.progress(1.0);
    finish(Result<void>());
  }

  // Off the main thread: each downloaded file renamed or written at its place; why one could not be.
  static QString moveFilesIntoPlace(const QString& temporary, const QString& destination, const QStringList& paths) {
    for (const QString& path : paths) {
      const QString target = destination + QLatin1Char('/') + path;
      const QString downloaded = temporary + QLatin1Char('/') + path;
      makePrivateFolder(QFileInfo(target).absolutePath());
      QFile::remove(target);
      QString error;
      if (::rename(QFile::encodeName(downloaded).constData(), QFile::encodeName(target).constData()) != 0 &&
          !writeInPlace(downloaded, target, &error)) {
        return QStringLiteral("Could not move into place %1 (%2).").arg(target, error);
      }
    }
    QDir(temporary).removeRecursively();
    return {};
  }

  // Writes the downloaded file's bytes at `target` through the store's own write, which writes them
  // in place where nothing can be renamed; mapped, never read whole into memory.
  static bool writeInPlace(const QString& downloaded, const QString& target, QString* error) {
    QFile source(downloaded);
    if (!source.open(QIODevice::ReadOnly)) {
      *error = source.errorString();
      return false;
    }
    QByteArray bytes;
    if (source.size() > 0) {
      const uchar* mapped = source.map(0, source.size());
      if (!mapped) {
        *error = source.errorString();
        return false;
      }
      bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(source.size()));
    }
    if (!writeFileAtomically(target, bytes, error)) return false;
    source.close();
    QFile::remove(downloaded);
    return true;
  }

  void reportProgress() {
    if (!request.progress) return;
    double fraction = 0.0;
    if (totalBytes > 0) {
      fraction = double(completedBytes + received) / double(totalBytes);
    } else if (!request.files.isEmpty()) {
      fraction = double(index) / double(request.files.size());
    }
    fraction = std::min(fraction, 1.0);
    // Large files arrive in many small pieces; a thousandth is as fine as anyone can see.
    if (fraction - lastReported < 0.001 && fraction < 1.0) return;
    lastReported = fraction;
    request.progress(fraction);
  }

  void fail(const DomainError& error) {
    if (done) return;
    abortReply();
    output.close();
    QDir(temporary).removeRecursively();
    finish(error);
  }

  void finish(Result<void> result) {
    done = true;
    promise.addResult(std::move(result));
    promise.finish();
    if (!destroying) deleteLater();
  }

  QString fileBase;
  ModelHubDownloadRequest request;
  Space space;
  qint64 currentCap = 0;
  bool capByFreeSpace = false;
  // What writing the files in place needs on top of the download, on a disk that renames nothing.
  qint64 inPlaceBytes = 0;
  QFuture<QString> moving;
  QString destination;
  QString temporary;
  QFile output;
  qsizetype index = 0;
  qint64 totalBytes = 0;
  qint64 completedBytes = 0;
  qint64 received = 0;
  qint64 lastSpaceCheck = 0;
  double lastReported = -1.0;
  QPromise<Result<void>> promise;
  bool done = false;
  bool destroying = false;
};

}  // namespace

HttpModelHubClient::HttpModelHubClient(SettingsStore& settings, QObject* parent) : QObject(parent), settings(settings) {
  freeBytes = [](const QString& folder) -> std::optional<qint64> {
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady()) return std::nullopt;
    return storage.bytesAvailable();
  };
}

HttpModelHubClient::~HttpModelHubClient() {
  // The jobs' replies belong to `network`, which goes before the children would.
  qDeleteAll(findChildren<HubJob*>(Qt::FindDirectChildrenOnly));
}

QString HttpModelHubClient::baseAddress() const {
  QString base = settings.stringValue(QString::fromLatin1(baseUrlKey), QString::fromLatin1(defaultBaseUrl)).trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

QFuture<Result<QList<ModelHubFile>>> HttpModelHubClient::listFiles(const QString& repository, const QString& revision) {
  auto* job = new ListingJob(network, transferTimeout, listingTimeout, repository, this);
  QFuture<Result<QList<ModelHubFile>>> future = job->future();
  job->fetch(QUrl(baseAddress() + QStringLiteral("/api/models/") + encodeSegments(repository) +
                  QStringLiteral("/tree/") + encodeWhole(revision) + QStringLiteral("?recursive=true")));
  return future;
}

QFuture<Result<void>> HttpModelHubClient::download(const ModelHubDownloadRequest& request) {
  const QString fileBase = baseAddress() + QLatin1Char('/') + encodeSegments(request.repository) +
                           QStringLiteral("/resolve/") + encodeWhole(request.revision) + QLatin1Char('/');
  auto* job = new DownloadJob(network, transferTimeout, fileBase, request,
                              {maxUnlistedFileBytes, keptFreeBytes, freeBytes}, this);
  QFuture<Result<void>> future = job->future();
  job->start();
  return future;
}

bool HttpModelHubClient::isSafeRelativePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
      path.contains(QChar(0))) {
    return false;
  }
  for (const QString& segment : path.split(QLatin1Char('/'))) {
    if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")) return false;
  }
  return true;
}

}  // namespace wendril
