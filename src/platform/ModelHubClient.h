#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>

#include "platform/CancellationToken.h"
#include "platform/Result.h"

namespace wendril {

// One file of a model repository; `path` uses "/" and is relative to the repository root.
struct ModelHubFile {
  QString path;
  // Bytes, as the hub lists them; negative when unknown (then the client's cap for a model file holds).
  qint64 size = -1;

  bool operator==(const ModelHubFile&) const = default;
};

struct ModelHubDownloadRequest {
  QString repository;  // "owner/name"
  QString revision = QStringLiteral("main");
  QList<ModelHubFile> files;
  // Folder the files land in, each at its repository path. When it does not exist it appears
  // whole at the end; when it does, the files are moved into it one by one.
  QString destination;
  // Completed fraction of all the request's bytes, on the client's thread.
  ProgressHandler progress;
  // Optional; cancelling stops the download and leaves nothing behind.
  std::shared_ptr<CancellationToken> cancellation;
};

// Codes of "Wendril.ModelHub" failures that are not an HTTP status.
enum ModelHubErrorCode {
  modelHubMalformedListing = -1,  // the file list could not be read
  modelHubFileError = -2,         // a local file or folder could not be written or moved
  modelHubIncompleteFile = -3,    // a file arrived with another size than listed
  modelHubUnsafePath = -4,        // a file path would land outside the destination
  modelHubOversizedListing = -5,  // the file list is larger than the client reads
  modelHubOversizedFile = -6,     // a file went on past its listed size; its download was stopped
  modelHubUnsizedTooLarge = -7,   // a file listed without a size went on past the most a model file is
  modelHubNoSpace = -8,           // the disk has no room for the download
};

// The public model hub (its address is a setting). Call it on the thread that made it; its
// futures finish there. Failures: DomainError::timedOut() when the hub stops answering within
// the client's time-out, DomainError::cancelled() after a cancellation, the HTTP status as
// the code (domain "Wendril.ModelHub") for an answer that is not a success, other network
// and file errors otherwise.
class ModelHubClient {
 public:
  virtual ~ModelHubClient() = default;

  // Every file of the repository at the revision, sub-folders included.
  virtual QFuture<Result<QList<ModelHubFile>>> listFiles(const QString& repository, const QString& revision) = 0;
  // Fetches the files into a temporary folder beside `destination` and moves them into place
  // only when every one arrived with its listed size; on failure nothing changes there.
  virtual QFuture<Result<void>> download(const ModelHubDownloadRequest& request) = 0;
};

}  // namespace wendril
