#pragma once

#include <QHash>
#include <QList>
#include <QPromise>
#include <memory>
#include <optional>

#include "platform/ModelHubClient.h"

namespace wendril::test {

// A hub in memory, used on the test's thread. Listings come from `repositories` (an unknown
// repository answers 404). A download writes each file as `size` bytes (reporting progress
// after each) and succeeds, unless `downloadFailure` is set (it reports half the files, then
// fails with nothing written) or downloads are held until finishHeldDownload().
class FakeModelHubClient final : public ModelHubClient {
 public:
  QFuture<Result<QList<ModelHubFile>>> listFiles(const QString& repository, const QString& revision) override;
  QFuture<Result<void>> download(const ModelHubDownloadRequest& request) override;

  // Completes the held download: cancelled when its token was, otherwise as an unheld one.
  void finishHeldDownload();

  QHash<QString, QList<ModelHubFile>> repositories;
  std::optional<DomainError> downloadFailure;
  bool holdDownloads = false;
  QList<ModelHubDownloadRequest> downloads;

 private:
  Result<void> run(const ModelHubDownloadRequest& request);

  std::optional<ModelHubDownloadRequest> held;
  std::shared_ptr<QPromise<Result<void>>> heldPromise;
};

}  // namespace wendril::test
