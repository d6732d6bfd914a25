#pragma once

#include <functional>

namespace wendril {

// Watches the left mouse button anywhere on the desktop, listen-only: every click still goes
// where the user aimed it.
class LeftClickMonitor {
 public:
  virtual ~LeftClickMonitor() = default;

  // Calls `handler` on the main thread at every left button press until removed; returns an
  // id, or -1 when clicks cannot be watched.
  virtual int addLeftMouseDownMonitor(std::function<void()> handler) = 0;
  // Stops the handler registered under `id`; an unknown id does nothing.
  virtual void removeMonitor(int id) = 0;
};

}  // namespace wendril
