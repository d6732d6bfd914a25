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
  // Looks, off the main thread, whether the process is at work: one of its own threads running or
  // waiting for a processor or the disk, or a process it started doing so that runs in its own
  // session (a browser's page) or started within the last `startedWithinSeconds`. A stopped process
  // is not at work, nor is an older one of another session (a terminal shell's stopped job, a busy
  // sibling). `done` runs on the main thread, possibly at once; false
  // when that cannot be told.
  virtual void lookAtWork(qint32 processID, double startedWithinSeconds, std::function<void(bool atWork)> done) {
    (void)processID;
    (void)startedWithinSeconds;
    done(false);
  }
  // The top-level window that has the keyboard focus now (the active one); 0 when none is known.
  virtual quint32 focusedTopLevelWindow() { return 0; }
  // How a window answered the window manager's ping.
  enum class PingAnswer {
    answered,      // its client answered within the time given: it is handling its events
    silent,        // no answer within the time given: it is busy or hung
    notSupported,  // the window takes no ping (or is gone): nothing can be told
  };
  // Sends `_NET_WM_PING` to a top-level window that takes it and calls `done` on the main thread,
  // possibly at once, with how it answered within `timeoutSeconds`.
  virtual void pingWindow(quint32 windowID, double timeoutSeconds, std::function<void(PingAnswer)> done) {
    (void)windowID;
    (void)timeoutSeconds;
    done(PingAnswer::notSupported);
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
