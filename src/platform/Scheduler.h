#pragma once

#include <functional>

namespace wendril {

// Runs work on the main thread after a delay.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `work` on the main thread `delaySeconds` from now; always queued, even for 0.
  virtual void schedule(double delaySeconds, std::function<void()> work) = 0;

  // The main thread's event loop.
  static Scheduler& main();
};

}  // namespace wendril
