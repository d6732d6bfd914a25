#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <cstdio>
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

// Runs the event loop until `done` holds, with no deadline of its own: what is awaited may run in
// another process, which a busy or small machine runs slowly, so any deadline here would measure
// the machine. ctest's time limit ends a test that truly hangs; until then a line every 30 s
// says what it still waits for.
inline void spinUntilDone(const std::function<bool()>& done, const char* what) {
  QElapsedTimer waited;
  waited.start();
  qint64 nextNote = 30000;
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::yield();
    if (waited.elapsed() >= nextNote) {
      std::fprintf(stderr, "still waiting after %llds: %s\n", static_cast<long long>(nextNote / 1000), what);
      nextNote += 30000;
    }
  }
}

// Runs the event loop until the future has finished; its result.
template <typename T>
T awaitFuture(const QFuture<T>& future) {
  spinUntilDone([&] { return future.isFinished(); }, "a future to finish");
  return future.result();
}

// Runs the event loop until the task has finished; its result.
template <typename T>
T awaitTask(QCoro::Task<T>& task) {
  spinUntilDone([&] { return task.isReady(); }, "a task to finish");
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
  spinUntilDone([&] { return out.has_value(); }, "a task to finish");
  return std::move(*out);
}

}  // namespace wendril::test
