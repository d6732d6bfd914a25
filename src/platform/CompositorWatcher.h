#pragma once

#include <functional>

namespace wendril {

// Whether a compositing manager draws the desktop. Only then does what a window leaves
// transparent show the windows behind it; without one those parts are black.
class CompositorWatcher {
 public:
  virtual ~CompositorWatcher() = default;
  // Whether one runs now.
  virtual bool isCompositing() = 0;
  // Calls `handler` on the main thread with the new answer each time one starts or stops; returns an id.
  virtual int addObserver(std::function<void(bool compositing)> handler) = 0;
  // Stops the handler registered under `id`; an unknown id does nothing.
  virtual void removeObserver(int id) = 0;
};

}  // namespace wendril
