#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <utility>

#include "platform/WindowImageCapture.h"

namespace wendril {

// A window capture that records what it was asked and answers what tests set. Thread-safe.
class FakeWindowImageCapture final : public WindowImageCapture {
 public:
  struct Request {
    quint32 windowNumber;
    QSize size;
  };

  // Without a set result, an image of the asked size.
  WindowImage captureWindow(quint32 windowNumber, QSize size) override {
    QMutexLocker lock(&mutex);
    requests.append({windowNumber, size});
    if (result) return *result;
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return {image, std::nullopt};
  }
  bool preflightCaptureAccess() override { return accessAvailable; }

  void setResult(WindowImage newResult) {
    QMutexLocker lock(&mutex);
    result = std::move(newResult);
  }
  QList<Request> takeRequests() {
    QMutexLocker lock(&mutex);
    return std::exchange(requests, {});
  }

  bool accessAvailable = true;

 private:
  QMutex mutex;
  std::optional<WindowImage> result;
  QList<Request> requests;
};

}  // namespace wendril
