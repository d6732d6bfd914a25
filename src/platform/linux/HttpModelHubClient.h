#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "core/SettingsStore.h"
#include "platform/ModelHubClient.h"

namespace wendril {

// The model hub over HTTP: GET {base}/api/models/{repo}/tree/{rev}?recursive=true to list,
// GET {base}/{repo}/resolve/{rev}/{path} (redirects followed) to fetch. The base address is
// the "modelHubBaseURL" setting, read for every request. Lives on the main thread.
class HttpModelHubClient final : public QObject, public ModelHubClient {
  Q_OBJECT

 public:
  static constexpr const char* baseUrlKey = "modelHubBaseURL";
  static constexpr const char* defaultBaseUrl = "https://huggingface.co";

  explicit HttpModelHubClient(SettingsStore& settings, QObject* parent = nullptr);
  ~HttpModelHubClient() override;

  QFuture<Result<QList<ModelHubFile>>> listFiles(const QString& repository, const QString& revision) override;
  QFuture<Result<void>> download(const ModelHubDownloadRequest& request) override;

  // A request that receives nothing for this long fails as timed out.
  std::chrono::milliseconds transferTimeout{30000};
  // A listing, all its pages, that takes longer fails as timed out, however its bytes trickle in.
  std::chrono::milliseconds listingTimeout{60000};
  // A longer listing, all its pages, is not read: a big repository lists a few thousand files in
  // well under a megabyte. A file is cut off where it passes the size the listing gave it.
  static constexpr qint64 maxListingBytes = 16 * 1024 * 1024;

  // A listed file without a size is cut off here: the largest model file the app offers is a
  // 4.7 GB language model, and a body that never ends must not fill the disk. A listing that gives
  // a file more is malformed.
  qint64 maxUnlistedFileBytes = qint64(8) << 30;
  // How often, in bytes of a file's growth, the free space is looked at again.
  static constexpr qint64 spaceCheckBytes = qint64(1) << 20;
  // A download does not start, nor does a file without a size go on, where it would leave less
  // than this free: the app's own stores must still be written.
  qint64 keptFreeBytes = qint64(256) << 20;
  // Bytes free to this process on the file system of a folder; nothing when that cannot be told.
  std::function<std::optional<qint64>(const QString& folder)> freeBytes;

  // Whether a path from a listing stays inside the folder it is put in.
  static bool isSafeRelativePath(const QString& path);

 private:
  QString baseAddress() const;

  SettingsStore& settings;
  QNetworkAccessManager network;
};

}  // namespace wendril
