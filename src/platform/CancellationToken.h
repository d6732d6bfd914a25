#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace wendril {

// Lets one side ask a running operation to stop. Safe to use from any thread.
class CancellationToken {
 public:
  // Marks the token cancelled and runs the registered callbacks, once.
  void cancel();
  bool isCancelled() const;
  // Runs `callback` when the token is cancelled: at once (on this thread) when it already is,
  // otherwise on the thread that cancels.
  void onCancel(std::function<void()> callback);

 private:
  mutable std::mutex mutex;
  bool cancelled = false;
  std::vector<std::function<void()>> callbacks;
};

}  // namespace wendril
