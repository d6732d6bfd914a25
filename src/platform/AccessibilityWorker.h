#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Accessibility.h"
#include "platform/Scheduler.h"

namespace wendril {

// The main thread's way to other applications' accessibility trees. The trees are read on an
// accessibility thread of their own, one job at a time and in order, with the thread-confined
// Accessibility; answers come back on the main thread. An answer that is not back within its
// time limit counts as none, so a slow or hung application costs the caller that limit and
// never the main thread. Elements handed back may be kept and passed to later jobs, but are
// only ever read inside jobs.
class AccessibilityWorker {
 public:
  using Job = std::function<void(Accessibility&)>;

  virtual ~AccessibilityWorker() = default;

  // Runs a task on the main thread; called from the accessibility thread.
  using Delivery = std::function<void(std::function<void()>)>;

  // Runs `job` on the accessibility thread after the jobs posted before it.
  virtual void post(Job job) = 0;
  // The way back to the main thread. It stays safe to call once the worker is gone, and then runs
  // nothing: jobs and callbacks hold it instead of the worker, since one stuck in an application
  // may end after its owner gave up on it and freed the worker.
  virtual Delivery delivery() = 0;
  // Keeps the time limits on the main thread.
  virtual Scheduler& timeLimits() = 0;

  // Runs `job` and hands its result to `done` on the main thread: none when it took longer
  // than `timeLimit` seconds. Neither runs once `requester` is gone.
  template <typename T>
  void run(std::weak_ptr<const void> requester, double timeLimit, std::function<T(Accessibility&)> job,
           std::function<void(std::optional<T>)> done);

  // Observes the focus changes of a process: `evaluate` runs on the accessibility thread for
  // each notification and `handle` gets its result on the main thread, until the returned
  // handle is dropped or `requester` is gone. Nothing is observed when the observation cannot
  // be made. The handle must not outlive the worker.
  template <typename T>
  std::shared_ptr<void> observe(std::weak_ptr<const void> requester, qint32 processID,
                                std::function<T(Accessibility&, const AXElement&, AccessibilityNotification)> evaluate,
                                std::function<void(T)> handle);
};

template <typename T>
void AccessibilityWorker::run(std::weak_ptr<const void> requester, double timeLimit,
                              std::function<T(Accessibility&)> job, std::function<void(std::optional<T>)> done) {
  struct Request {
    std::atomic<bool> settled{false};
    std::weak_ptr<const void> requester;
    std::function<void(std::optional<T>)> done;
  };
  auto request = std::make_shared<Request>();
  request->requester = std::move(requester);
  request->done = std::move(done);
  // Main thread only; the first answer wins.
  auto settle = [request](std::optional<T> answer) {
    if (request->settled.exchange(true)) return;
    auto done = std::move(request->done);
    if (!request->requester.expired() && done) done(std::move(answer));
  };
  post([deliver = delivery(), request, settle, job = std::move(job)](Accessibility& accessibility) {
    // Queued behind a slow job past its limit, or nobody waits for it any more.
    if (request->settled || request->requester.expired()) return;
    auto answer = std::make_shared<T>(job(accessibility));
    deliver([settle, answer] { settle(std::move(*answer)); });
  });
  timeLimits().schedule(timeLimit, [settle] { settle(std::nullopt); });
}

template <typename T>
std::shared_ptr<void> AccessibilityWorker::observe(
    std::weak_ptr<const void> requester, qint32 processID,
    std::function<T(Accessibility&, const AXElement&, AccessibilityNotification)> evaluate,
    std::function<void(T)> handle) {
  struct Observation {
    std::atomic<bool> active{true};
    std::weak_ptr<const void> requester;
    std::function<void(T)> handle;                    // main thread
    std::unique_ptr<AccessibilityObserver> observer;  // accessibility thread
  };
  auto observation = std::make_shared<Observation>();
  observation->requester = std::move(requester);
  observation->handle = std::move(handle);
  post([deliver = delivery(), observation, processID, evaluate = std::move(evaluate)](Accessibility& accessibility) {
    if (!observation->active || observation->requester.expired()) return;
    std::weak_ptr<Observation> weak = observation;
    observation->observer = accessibility.observe(
        processID, [deliver, weak, evaluate, &accessibility](const AXElement& element, AccessibilityNotification name) {
          const auto live = weak.lock();
          if (!live || !live->active) return;
          auto value = std::make_shared<T>(evaluate(accessibility, element, name));
          deliver([weak, value] {
            const auto live = weak.lock();
            if (live && live->active && !live->requester.expired() && live->handle) live->handle(std::move(*value));
          });
        });
  });
  // Dropping the handle stops the deliveries at once and the observer on its own thread.
  return std::shared_ptr<void>(nullptr, [this, observation](void*) {
    observation->active = false;
    observation->handle = nullptr;
    post([observation](Accessibility&) { observation->observer.reset(); });
  });
}

}  // namespace wendril
