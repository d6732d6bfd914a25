#pragma once

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/MainThread.h"
#include "platform/Result.h"

namespace wendril::test {

// What fake engines were asked and released, in order, with the thread of each event.
class EngineCallLog {
 public:
  void record(const QString& event) {
    std::lock_guard lock(mutex);
    entries.append(event);
    entryThreads.push_back(std::this_thread::get_id());
  }
  QStringList events() const {
    std::lock_guard lock(mutex);
    return entries;
  }
  // The thread each event happened on, in the order of events().
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex);
    return entryThreads;
  }
  int count(const QString& event) const { return static_cast<int>(events().count(event)); }

 private:
  mutable std::mutex mutex;
  QStringList entries;
  std::vector<std::thread::id> entryThreads;
};

// Passes a finished answer on through the main thread's queue, so that whatever the fake posted
// there before (progress reports) runs first, as it does with a real engine.
template <typename T>
QFuture<T> finishOnMainThread(QFuture<T> answer) {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> relayed = promise->future();
  postToMainThread([promise, answer] {
    promise->addResult(answer.result());
    promise->finish();
  });
  return relayed;
}

// The replies of one fake call: scripted replies answer at once, in order; without one the
// automatic reply (when set) answers, otherwise the call waits until the test answers it.
template <typename T>
class ScriptedReplies {
 public:
  void script(Result<T> reply) {
    std::lock_guard lock(mutex);
    scripted.push_back(std::move(reply));
  }
  void setAutomatic(std::function<Result<T>()> reply) {
    std::lock_guard lock(mutex);
    automatic = std::move(reply);
  }
  // Calls wait for answer() even when an automatic reply is set.
  void hold(bool holding) {
    std::lock_guard lock(mutex);
    held = holding;
  }

  QFuture<Result<T>> next() {
    std::unique_lock lock(mutex);
    if (!scripted.empty()) {
      Result<T> reply = std::move(scripted.front());
      scripted.pop_front();
      return QtFuture::makeReadyFuture(std::move(reply));
    }
    if (automatic && !held) {
      auto make = automatic;
      lock.unlock();
      return QtFuture::makeReadyFuture(make());
    }
    auto promise = std::make_shared<QPromise<Result<T>>>();
    promise->start();
    waitingCalls.push_back(promise);
    return promise->future();
  }

  // Answers the oldest waiting call; false when none waits.
  bool answer(Result<T> reply) {
    std::shared_ptr<QPromise<Result<T>>> promise;
    {
      std::lock_guard lock(mutex);
      if (waitingCalls.empty()) return false;
      promise = waitingCalls.front();
      waitingCalls.pop_front();
    }
    promise->addResult(std::move(reply));
    promise->finish();
    return true;
  }
  // Answers the oldest waiting call with the automatic reply.
  bool answerAutomatically() {
    std::function<Result<T>()> make;
    {
      std::lock_guard lock(mutex);
      make = automatic;
    }
    return make && answer(make());
  }

  int waiting() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(waitingCalls.size());
  }

 private:
  mutable std::mutex mutex;
  std::deque<Result<T>> scripted;
  std::function<Result<T>()> automatic;
  bool held = false;
  std::deque<std::shared_ptr<QPromise<Result<T>>>> waitingCalls;
};

}  // namespace wendril::test
