#pragma once

#include <QMutex>
#include <QMutexLocker>

#include "capture/WindowCaptureServing.h"

namespace wendril {

// A frontmost-window capture that answers what tests set (a white 40x20 image unless set).
class FakeWindowCaptureServing final : public WindowCaptureServing {
 public:
  QFuture<WindowImage> captureFrontmostWindow() override {
    QMutexLocker lock(&mutex);
    ++captures;
    return QtFuture::makeReadyFuture(result);
  }

  void setResult(WindowImage newResult) {
    QMutexLocker lock(&mutex);
    result = std::move(newResult);
  }
  int captureCount() {
    QMutexLocker lock(&mutex);
    return captures;
  }

  static QImage whiteImage() {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
  }

 private:
  QMutex mutex;
  WindowImage result{whiteImage(), std::nullopt};
  int captures = 0;
};

}  // namespace wendril
