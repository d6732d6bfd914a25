#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <optional>

namespace wendril {

// One entry of the display's window list, with what the choice of a window to capture reads.
// A field the display server did not report is absent.
struct WindowInfo {
  std::optional<quint32> windowNumber;
  std::optional<qint64> ownerProcessId;
  QString ownerName;
  QString title;
  // Screen pixels, origin at the top-left of the screen.
  QRectF bounds;
  // 0 for ordinary application windows; docks, pop-ups, menus and always-on-top windows sit higher.
  std::optional<int> layer;
  // 0 is fully transparent, 1 opaque.
  std::optional<double> alpha;
};

// One reading of the window list.
struct WindowListing {
  // The windows shown on screen, front to back, without desktop elements (background, icons).
  QList<WindowInfo> windows;
  // The process of the application whose window is active, if one is.
  std::optional<qint64> frontmostProcessId;
  // Set when the list could not be read at all.
  std::optional<QString> error;
};

// The windows of the desktop.
class WindowList {
 public:
  virtual ~WindowList() = default;

  // Reads the on-screen windows and the active application. Blocking; safe on any thread.
  virtual WindowListing readWindows() = 0;
};

}  // namespace wendril
