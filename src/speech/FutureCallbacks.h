#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <utility>

namespace wendril {

// Runs `callback(future)` once `future` has ended, with a result, cancelled or abandoned by its
// promise, always on a pool thread: whoever asks only enqueues, so the audio thread never runs
// engine work, and a callback never runs inside the caller's lock.
template <typename T, typename F>
void whenFinished(QFuture<T> future, F callback) {
  auto shared = std::make_shared<F>(std::move(callback));
  future.then(QtFuture::Launch::Async, [shared](QFuture<T> done) { (*shared)(done); }).onCanceled([shared, future] {
    (*shared)(future);
  });
}

// Runs `task` on a pool thread.
template <typename F>
void runInBackground(F task) {
  auto shared = std::make_shared<F>(std::move(task));
  QThreadPool::globalInstance()->start([shared] { (*shared)(); });
}

// The future's result, or nothing when it was cancelled or ended without one.
template <typename T>
std::optional<T> resultOf(const QFuture<T>& future) {
  if (!future.isValid() || future.isCanceled() || future.resultCount() == 0) return std::nullopt;
  try {
    return future.result();
  } catch (...) {
    return std::nullopt;
  }
}

template <typename T>
using SharedPromise = std::shared_ptr<QPromise<T>>;

template <typename T>
SharedPromise<T> makeStartedPromise() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

template <typename T>
void fulfil(const SharedPromise<T>& promise, T value) {
  promise->addResult(std::move(value));
  promise->finish();
}

}  // namespace wendril
