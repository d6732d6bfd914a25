#pragma once

#include <QList>
#include <QSize>
#include <memory>
#include <optional>

#include "capture/WindowCaptureServing.h"
#include "platform/WindowImageCapture.h"
#include "platform/WindowList.h"

namespace wendril {

// Captures the front window of the frontmost application, never one of this process's own windows.
class WindowCaptureService final : public WindowCaptureServing {
 public:
  WindowCaptureService(std::shared_ptr<WindowList> windowList, std::shared_ptr<WindowImageCapture> imageCapture);

  // Runs captureFrontmostWindowNow on the background executor.
  QFuture<WindowImage> captureFrontmostWindow() override;

  // The capture itself, blocking.
  WindowImage captureFrontmostWindowNow() const;

  // The number of the front window of `processId`, if it has one on screen.
  std::optional<quint32> frontmostWindowID(qint64 processId) const;

  // The choice behind frontmostWindowID, over a given window list (front to back).
  static std::optional<WindowInfo> frontWindow(const QList<WindowInfo>& windows, qint64 processId);

  // The image size for a window: its bounds, truncated, at least 1 pixel each way.
  static QSize captureSize(const QRectF& bounds);

  // Windows of this process are never captured: when it is the frontmost application, the
  // application behind its windows is taken instead.
  qint64 ownProcessId;

 private:
  std::shared_ptr<WindowList> windowList;
  std::shared_ptr<WindowImageCapture> imageCapture;
};

}  // namespace wendril
