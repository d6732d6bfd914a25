#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <optional>

namespace wendril {

// The application the user is working in.
struct RunningApplication {
  qint32 processID = 0;
  // A stable name of the application (on X11 the window's class, else the executable's name).
  std::optional<QString> bundleIdentifier;

  bool operator==(const RunningApplication&) const = default;
};

// A top-level window: its window-server number and bounds in global screen coordinates
// (origin at the top left of the primary screen).
struct FrontWindow {
  quint32 windowID = 0;
  QRect bounds;

  bool operator==(const FrontWindow&) const = default;
};

// Which application and window are frontmost, and when that changes.
class FrontmostApplication {
 public:
  virtual ~FrontmostApplication() = default;
  // The application owning the active window; none when no window is active or its process is unknown.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // The front window of a process: its active window, else its topmost visible one.
  virtual std::optional<FrontWindow> frontWindow(qint32 processID) = 0;
  // Calls `handler` on the main thread after another application became frontmost; returns an id.
  virtual int addActivationObserver(std::function<void()> handler) = 0;
  // Stops calls to the handler registered under `id`.
  virtual void removeActivationObserver(int id) = 0;
  // Whether the process, or one it started, is running, waiting for a processor or stopped, as
  // opposed to waiting for input; false when that cannot be told.
  virtual bool isBusy(qint32 processID) {
    (void)processID;
    return false;
  }
  // Whether another process serves the process's clipboard, taking in each new owner of the
  // system's clipboard before the process can paste from it (a Wine program: its session's
  // `explorer.exe`); false when that cannot be told.
  virtual bool clipboardServedElsewhere(qint32 processID) {
    (void)processID;
    return false;
  }
};

}  // namespace wendril
