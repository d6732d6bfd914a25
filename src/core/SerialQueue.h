#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace wendril {

// One worker thread running tasks one at a time, first in first out. The label becomes
// the thread's name. Destruction runs what is queued, then joins.
class SerialQueue {
 public:
  explicit SerialQueue(QString label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const QString& label() const { return name; }

  void async(std::function<void()> task);

  // Runs the task on the queue and waits for it; runs it inline when already on the queue.
  void sync(const std::function<void()>& task);

  // Runs the task on the queue; the future carries its result (co_await-able with QCoro).
  template <typename F>
  auto submit(F task) -> QFuture<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    async([promise, task = std::move(task)]() mutable {
      if constexpr (std::is_void_v<R>) {
        task();
      } else {
        promise->addResult(task());
      }
      promise->finish();
    });
    return future;
  }

  bool isCurrent() const;

 private:
  void run();

  QString name;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread worker;
};

}  // namespace wendril
