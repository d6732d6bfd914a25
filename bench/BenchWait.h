#pragma once

#include "support/FutureWait.h"

namespace wendril::bench {

// The future's result, running the event loop until it is there.
template <typename T>
T waitFor(QFuture<T> future) {
  test::waitUntilFinished(future);
  return future.result();
}

}  // namespace wendril::bench
