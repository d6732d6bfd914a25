#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <functional>
#include <optional>
#include <stdexcept>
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

// Runs the event loop until the task has finished; its result. For result types without a
// default value, which QCoro::waitFor cannot hold.
template <typename T>
T awaitTaskResult(QCoro::Task<T>&& task) {
  std::optional<T> out;
  auto collect = [](QCoro::Task<T> running, std::optional<T>* into) -> QCoro::Task<> {
    into->emplace(co_await std::move(running));
  };
  QCoro::Task<> collecting = collect(std::move(task), &out);
  EXPECT_TRUE(spinUntil([&] { return out.has_value(); })) << "task never finished";
  if (!out) throw std::runtime_error("task never finished");
  return std::move(*out);
}

}  // namespace wendril::test
