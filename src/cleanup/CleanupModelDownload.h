#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "platform/CancellationToken.h"
#include "platform/ModelHubClient.h"
#include "platform/Result.h"

namespace wendril {

// Fetches one built-in cleanup model file from the model hub to its place in the models
// folder. The file only appears there once it arrived whole (the size the hub lists) and
// starts with the GGUF magic; otherwise nothing is left behind.
class CleanupModelDownload {
 public:
  // A file address on the hub: {base}/{owner}/{name}/resolve/{revision}/{path}.
  struct HubFile {
    QString repository;  // "owner/name"
    QString revision;
    QString path;

    bool operator==(const HubFile&) const = default;
  };
  // Codes of "Wendril.CleanupModel" failures.
  enum ErrorCode {
    badAddress = -1000,  // as the URL-loading system's bad-URL code
    notOnHub = -1,
    incompleteFile = -2,
    notAModel = -3,
    fileError = -4,
  };
  // The smallest file that can be a GGUF model: magic, version, tensor and metadata counts.
  static constexpr qint64 minimumModelSize = 24;

  // The parts of a download address; none when it is not one.
  static std::optional<HubFile> parseAddress(const QString& address);
  // Why the file at `path` is not a whole GGUF model of `expectedSize` bytes (negative: any
  // size); none when it is one.
  static std::optional<DomainError> checkModelFile(const QString& path, qint64 expectedSize);

  // Lists the repository for the file's size, downloads it beside `destination`, checks it and
  // moves it into place. An existing file at `destination` is a failure and stays untouched.
  // `progress` gets the fraction done on the hub client's thread.
  static QCoro::Task<Result<void>> run(ModelHubClient& hub, QString address, QString destination,
                                       ProgressHandler progress, std::shared_ptr<CancellationToken> cancellation);
};

}  // namespace wendril
