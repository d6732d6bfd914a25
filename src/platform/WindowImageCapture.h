#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace wendril {

// The outcome of one window capture: an image, no image (the window is gone or no longer on
// screen, which is no error), or an error.
struct WindowImage {
  std::optional<QImage> image;
  std::optional<QString> error;
};

// Screenshots of single windows.
class WindowImageCapture {
 public:
  virtual ~WindowImageCapture() = default;

  // The pixels of one window as it is shown, scaled to `size`. Blocking: call it off the main thread.
  virtual WindowImage captureWindow(quint32 windowNumber, QSize size) = 0;

  // Whether captures can be expected to work; asks the system without prompting the user.
  virtual bool preflightCaptureAccess() = 0;
};

}  // namespace wendril
