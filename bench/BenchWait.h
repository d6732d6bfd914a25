#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

namespace wendril::bench {

// The future's result, running the event loop until it is there.
template <typename T>
T waitFor(QFuture<T> future) {
  if (!future.isFinished()) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
  }
  return future.result();
}

}  // namespace wendril::bench
