/*
 * Runs each registered callback at most once and outside the mutex, so that a callback can use the
 * token again without deadlock.
 */
#include "platform/CancellationToken.h"

namespace wendril {

void CancellationToken::cancel() {
  std::vector<std::function<void()>> toRun;
  {
    std::lock_guard lock(mutex);
    // A repeated cancel may return while the first still runs callbacks.
    if (cancelled) return;
    cancelled = true;
    toRun.swap(callbacks);
  }
  for (auto& callback : toRun) callback();
}

bool CancellationToken::isCancelled() const {
  std::lock_guard lock(mutex);
  return cancelled;
}

void CancellationToken::onCancel(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex);
    if (!cancelled) {
      callbacks.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

}  // namespace wendril
