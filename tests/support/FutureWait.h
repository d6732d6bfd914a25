#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

namespace wendril::test {

// Runs the event loop until the future has finished, or until `guardMs` have passed when it is
// not negative; whether it finished.
template <typename T>
bool waitUntilFinished(QFuture<T> future, int guardMs = -1) {
  if (future.isFinished()) return true;
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  watcher.setFuture(future);
  if (guardMs >= 0) guard.start(guardMs);
  if (!future.isFinished()) loop.exec();
  return future.isFinished();
}

}  // namespace wendril::test
