#pragma once

#include <QFuture>

#include "platform/WindowImageCapture.h"

namespace wendril {

// Screenshots of the frontmost application's front window.
class WindowCaptureServing {
 public:
  virtual ~WindowCaptureServing() = default;

  // The front window's image; no image when there is no such window; the platform's error on failure.
  virtual QFuture<WindowImage> captureFrontmostWindow() = 0;
};

}  // namespace wendril
