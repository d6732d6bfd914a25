#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>

#include "support/FutureWait.h"

namespace wendril::bench {

// The future's result, running the event loop until it is there.
template <typename T>
T waitFor(QFuture<T> future) {
  test::waitUntilFinished(future);
  return future.result();
}

// Runs the event loop until `done` holds or `deadlineMs` passed; whether it holds. The deadline
// only ends a run that would hang.
inline bool spinUntil(const std::function<bool()>& done, int deadlineMs = 60000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace wendril::bench
