#pragma once

#include <QMutex>
#include <QMutexLocker>

#include "platform/WindowList.h"

namespace wendril {

// A window list that tests set; records how often it was read. Thread-safe.
class FakeWindowList final : public WindowList {
 public:
  WindowListing readWindows() override {
    QMutexLocker lock(&mutex);
    ++listReads;
    return listing;
  }

  void set(QList<WindowInfo> windows, std::optional<qint64> frontmost) {
    QMutexLocker lock(&mutex);
    listing = {std::move(windows), frontmost, std::nullopt};
  }
  void setError(QString error) {
    QMutexLocker lock(&mutex);
    listing = {{}, std::nullopt, std::move(error)};
  }
  int reads() {
    QMutexLocker lock(&mutex);
    return listReads;
  }

 private:
  QMutex mutex;
  WindowListing listing;
  int listReads = 0;
};

}  // namespace wendril
