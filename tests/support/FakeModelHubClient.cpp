/*
 * Plays a model hub from an in-memory table and writes files of filler bytes into the destination
 * folder. A download is recorded first, then either run at once or parked with an open promise
 * until finishHeldDownload() settles it. Both ways go through run(), except that a held download
 * whose token was cancelled writes nothing.
 */
#include "support/FakeModelHubClient.h"

#include "support/FakeEngineCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wendril::test {

QFuture<Result<QList<ModelHubFile>>> FakeModelHubClient::listFiles(const QString& repository, const QString&) {
  if (!repositories.contains(repository)) {
    return QtFuture::makeReadyFuture(
        Result<QList<ModelHubFile>>(DomainError(QStringLiteral("Wendril.ModelHub"), 404, QStringLiteral("Not found"))));
  }
  return QtFuture::makeReadyFuture(Result<QList<ModelHubFile>>(repositories.value(repository)));
}

QFuture<Result<void>> FakeModelHubClient::download(const ModelHubDownloadRequest& request) {
  downloads.append(request);
  if (holdDownloads) {
    held = request;
    heldPromise = std::make_shared<QPromise<Result<void>>>();
    heldPromise->start();
    return heldPromise->future();
  }
  // Like the real client: the answer comes after the progress reports, through the event loop.
  return finishOnMainThread(QtFuture::makeReadyFuture(run(request)));
}

void FakeModelHubClient::finishHeldDownload() {
  if (!held) return;
  // Both slots are emptied before run() calls the progress handler, so a download started from
  // there can be held anew.
  const ModelHubDownloadRequest request = *std::exchange(held, std::nullopt);
  auto promise = std::exchange(heldPromise, nullptr);
  const bool cancelled = request.cancellation && request.cancellation->isCancelled();
  promise->addResult(cancelled ? Result<void>(DomainError::cancelled()) : run(request));
  promise->finish();
}

Result<void> FakeModelHubClient::run(const ModelHubDownloadRequest& request) {
  const qsizetype count = request.files.size();
  if (downloadFailure) {
    // Integer division: with 5 files two reports go out, 0.2 and 0.4; with one file none does.
    for (qsizetype i = 0; i < count / 2; ++i) {
      if (request.progress) request.progress(double(i + 1) / double(count));
    }
    return *downloadFailure;
  }
  for (qsizetype i = 0; i < count; ++i) {
    const ModelHubFile& file = request.files.at(i);
    const QString path = request.destination + QLatin1Char('/') + file.path;
    // A path such as a/b.bin needs the folder a to exist first, since QFile creates no folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return DomainError(QStringLiteral("Wendril.ModelHub"), -2, path);
    // An entry of size 0 still yields one byte.
    out.write(QByteArray(qMax<qint64>(file.size, 1), 'x'));
    if (request.progress) request.progress(double(i + 1) / double(count));
  }
  return Result<void>();
}

}  // namespace wendril::test
