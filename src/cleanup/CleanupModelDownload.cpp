/*
 * Turns a hub address into repository, revision and path, and brings that one file to its
 * destination. run() drives the steps: parse the address, find the file's size in the hub's
 * listing, download into a staging folder, check the staged file, then rename it. The check must
 * come before the rename, because the destination name is what marks a model as whole. Failures
 * found here share one error domain, while errors from the hub client are passed on unchanged.
 */
#include "cleanup/CleanupModelDownload.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace wendril {

namespace {

const QString errorDomain = QStringLiteral("Wendril.CleanupModel");

DomainError failure(int code, const QString& message) { return DomainError(errorDomain, code, message); }

// Removes the staging folder on every path out of a download.
struct StagingFolder {
  QString path;
  ~StagingFolder() { QDir(path).removeRecursively(); }
};

}  // namespace

// Anchors on the "resolve" segment. A path of /owner/name/resolve/main/dir/m.gguf splits into
// seven segments, the first empty because of the leading slash, so "resolve" is at 3. That gives
// "owner/name", "main" and "dir/m.gguf". A query is not part of the path and is ignored.
std::optional<CleanupModelDownload::HubFile> CleanupModelDownload::parseAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http"))) {
    return std::nullopt;
  }
  const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
  const qsizetype resolve = segments.lastIndexOf(QStringLiteral("resolve"));
  // Index 3 is the lowest that leaves room for the empty segment, owner and name; after it must
  // come a revision and at least one path segment.
  if (resolve < 3 || resolve + 2 >= segments.size()) return std::nullopt;
  HubFile file{segments.at(resolve - 2) + QLatin1Char('/') + segments.at(resolve - 1), segments.at(resolve + 1),
               segments.mid(resolve + 2).join(QLatin1Char('/'))};
  for (const QString& part : {segments.at(resolve - 2), segments.at(resolve - 1), file.revision}) {
    if (part.isEmpty()) return std::nullopt;
  }
  // run() appends this path to the staging folder, so a ".." segment would lead out of it.
  // Decoding came before the split, so percent-encoded dots are caught too.
  for (const QString& part : segments.mid(resolve + 2)) {
    if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..")) return std::nullopt;
  }
  return file;
}

std::optional<DomainError> CleanupModelDownload::checkModelFile(const QString& path, qint64 expectedSize) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return failure(fileError, QStringLiteral("The downloaded file could not be read."));
  }
  // The size is compared before the content, so a cut-off download is reported as incomplete and
  // not as a wrong format.
  const qint64 size = file.size();
  if (expectedSize >= 0 && size != expectedSize) {
    return failure(incompleteFile,
                   QStringLiteral("The downloaded file is incomplete (%1 of %2 bytes).").arg(size).arg(expectedSize));
  }
  if (size < minimumModelSize || file.read(4) != QByteArrayLiteral("GGUF")) {
    return failure(notAModel, QStringLiteral("The downloaded file is not a GGUF model."));
  }
  return std::nullopt;
}

// The texts are taken by value because the coroutine outlives the call expression; `hub` is a
// reference and must live until the task finishes.
QCoro::Task<Result<void>> CleanupModelDownload::run(ModelHubClient& hub, QString address, QString destination,
                                                    ProgressHandler progress,
                                                    std::shared_ptr<CancellationToken> cancellation) {
  const std::optional<HubFile> file = parseAddress(address);
  if (!file) co_return failure(badAddress, QStringLiteral("The model address is not a valid URL."));

  const Result<QList<ModelHubFile>> listing = co_await hub.listFiles(file->repository, file->revision);
  if (!listing.ok()) co_return listing.error();
  std::optional<ModelHubFile> listed;
  for (const ModelHubFile& entry : listing.value()) {
    if (entry.path == file->path) listed = entry;
  }
  if (!listed) {
    co_return failure(notOnHub,
                      QStringLiteral("The model hub has no file %1 in %2.").arg(file->path, file->repository));
  }
  // The listing call is not given the token, so a cancellation during it is noticed here, before
  // any file is touched. A null token means the run cannot be cancelled.
  if (cancellation && cancellation->isCancelled()) co_return DomainError::cancelled();

  // The hub client puts the file into a folder of its own; only a checked file moves on.
  const QFileInfo target(destination);
  // Sitting beside the destination keeps the final rename within one folder tree. The name depends
  // only on the destination, so leftovers of an interrupted run are found and cleared below, and
  // runs for the same destination must not overlap.
  StagingFolder staging{target.absolutePath() + QStringLiteral("/.incoming-") + target.fileName()};
  QDir(staging.path).removeRecursively();

  ModelHubDownloadRequest request;
  request.repository = file->repository;
  request.revision = file->revision;
  request.files = {*listed};
  request.destination = staging.path;
  request.progress = std::move(progress);
  request.cancellation = cancellation;
  const Result<void> downloaded = co_await hub.download(request);
  if (!downloaded.ok()) co_return downloaded.error();

  const QString staged = staging.path + QLatin1Char('/') + file->path;
  if (std::optional<DomainError> problem = checkModelFile(staged, listed->size)) co_return *problem;
  // Tested after the download, so a file that appeared meanwhile is also respected.
  if (QFileInfo::exists(destination)) {
    co_return failure(fileError, QStringLiteral("A file is already in the way at %1.").arg(destination));
  }
  if (!QFile::rename(staged, destination)) {
    co_return failure(fileError, QStringLiteral("The model file could not be moved to %1.").arg(destination));
  }
  co_return Result<void>();
}

}  // namespace wendril
