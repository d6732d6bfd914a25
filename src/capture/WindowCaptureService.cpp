#include "capture/WindowCaptureService.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

namespace wendril {

namespace {

// The window's own pixels: the recogniser enlarges small text itself, and only that.
constexpr double captureScale = 1.0;

// A window that may be captured at all, whoever owns it.
bool isCapturable(const WindowInfo& window) {
  if (!window.windowNumber) return false;
  if (window.layer && *window.layer != 0) return false;
  if (window.alpha && !(*window.alpha > 0)) return false;
  return true;
}

bool isOwnedBy(const WindowInfo& window, qint64 processId) {
  if (!window.ownerProcessId) return false;
  const qint64 owner = *window.ownerProcessId;
  if (owner < std::numeric_limits<qint32>::min() || owner > std::numeric_limits<qint32>::max()) return false;
  return owner == processId;
}

}  // namespace

WindowCaptureService::WindowCaptureService(std::shared_ptr<WindowList> windowList,
                                           std::shared_ptr<WindowImageCapture> imageCapture)
    : ownProcessId(QCoreApplication::applicationPid()),
      windowList(std::move(windowList)),
      imageCapture(std::move(imageCapture)) {}

QFuture<WindowImage> WindowCaptureService::captureFrontmostWindow() {
  // Copies, so that the work does not depend on this object outliving it.
  WindowCaptureService service = *this;
  return QtConcurrent::run([service] { return service.captureFrontmostWindowNow(); });
}

WindowImage WindowCaptureService::captureFrontmostWindowNow() const {
  const WindowListing listing = windowList->readWindows();
  if (listing.error) return {std::nullopt, listing.error};
  std::optional<qint64> frontmost = listing.frontmostProcessId;
  if (!frontmost) return {};
  if (*frontmost == ownProcessId) {
    // Our own panels can hold the focus on X11; the user's context is the application behind them.
    frontmost.reset();
    for (const WindowInfo& window : listing.windows) {
      if (isCapturable(window) && window.ownerProcessId && !isOwnedBy(window, ownProcessId)) {
        frontmost = window.ownerProcessId;
        break;
      }
    }
    if (!frontmost) return {};
  }
  const std::optional<WindowInfo> window = frontWindow(listing.windows, *frontmost);
  if (!window) return {};
  return imageCapture->captureWindow(*window->windowNumber, captureSize(window->bounds));
}

std::optional<quint32> WindowCaptureService::frontmostWindowID(qint64 processId) const {
  const std::optional<WindowInfo> window = frontWindow(windowList->readWindows().windows, processId);
  if (!window) return std::nullopt;
  return window->windowNumber;
}

std::optional<WindowInfo> WindowCaptureService::frontWindow(const QList<WindowInfo>& windows, qint64 processId) {
  for (const WindowInfo& window : windows) {
    if (isCapturable(window) && isOwnedBy(window, processId)) return window;
  }
  return std::nullopt;
}

QSize WindowCaptureService::captureSize(const QRectF& bounds) {
  const auto side = [](qreal length) { return std::max(1, static_cast<int>(length * captureScale)); };
  return QSize(side(bounds.width()), side(bounds.height()));
}

}  // namespace wendril
