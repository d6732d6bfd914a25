#include "cleanup/CleanupProbeExecutionGate.h"

#include <qcoro/qcorofuture.h>

namespace wendril {

QCoro::Task<> CleanupProbeExecutionGate::acquire() {
  if (!running) {
    running = true;
    co_return;
  }
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  QFuture<void> turn = waiter->future();
  waiters.push_back(std::move(waiter));
  // The watcher behind this wait resumes us from the event loop, never inside release().
  co_await turn;
}

void CleanupProbeExecutionGate::release() {
  if (waiters.empty()) {
    running = false;
    return;
  }
  std::shared_ptr<QPromise<void>> next = std::move(waiters.front());
  waiters.pop_front();
  next->finish();
}

}  // namespace wendril
