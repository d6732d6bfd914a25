#pragma once

#include <QByteArray>

#include "platform/WindowImageCapture.h"

namespace wendril {

// Reads a window's pixels from the X server (GetImage on the window, as far as it lies on
// screen). X11 needs no grant: the pre-flight check only asks whether the display can be reached.
class X11WindowImageCapture final : public WindowImageCapture {
 public:
  // An empty name means $DISPLAY.
  explicit X11WindowImageCapture(QByteArray displayName = {});

  WindowImage captureWindow(quint32 windowNumber, QSize size) override;
  bool preflightCaptureAccess() override;

 private:
  QByteArray displayName;
};

}  // namespace wendril
