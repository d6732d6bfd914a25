#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <functional>
#include <thread>

namespace wendril::test {

// Runs the event loop until `done` holds. The deadline only keeps a broken test from hanging;
// nothing waits for time to pass.
inline bool spinUntil(const std::function<bool()>& done, int deadlineMs = 20000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::yield();
  }
  return true;
}

// Runs the event loop until the future has finished; its result.
template <typename T>
T awaitFuture(const QFuture<T>& future) {
  EXPECT_TRUE(spinUntil([&] { return future.isFinished(); })) << "future never finished";
  return future.result();
}

// Runs the event loop until the task has finished; its result.
template <typename T>
T awaitTask(QCoro::Task<T>& task) {
  EXPECT_TRUE(spinUntil([&] { return task.isReady(); })) << "task never finished";
  return QCoro::waitFor(task);
}

template <typename T>
T awaitTask(QCoro::Task<T>&& task) {
  return awaitTask(task);
}

}  // namespace wendril::test
