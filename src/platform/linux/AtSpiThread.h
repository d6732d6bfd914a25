#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/AccessibilityWorker.h"

namespace wendril {

// The accessibility thread: AT-SPI on a thread of its own, with a GLib main context of its own
// that only this thread runs. Jobs run one at a time between turns of that context, never
// inside the library's dispatch; answers go back to the main thread through Qt's event queue.
// Stopping (the destructor) drops the queued jobs and waits for the one under way, which its
// time-outs bound; a thread that is stuck all the same (in the library) is left behind rather
// than holding up the quit: what it still runs reaches only state the thread itself keeps alive.
// One at a time per process, as libatspi is process-wide. Made and destroyed on the main thread.
class AtSpiThread final : public AccessibilityWorker {
 public:
  // What lives on the thread: the accessibility, and what to do between turns of its context.
  struct Confined {
    std::unique_ptr<Accessibility> accessibility;
    std::function<void()> afterEachTurn;
  };
  using Factory = std::function<Confined()>;

  // AT-SPI, whose calls to an application wait at most `callTimeoutMs`.
  explicit AtSpiThread(int callTimeoutMs = 300, Scheduler& timeLimits = Scheduler::main());
  // Whatever `make` builds on the thread (tests).
  AtSpiThread(Factory make, Scheduler& timeLimits);
  ~AtSpiThread() override;
  AtSpiThread(const AtSpiThread&) = delete;
  AtSpiThread& operator=(const AtSpiThread&) = delete;

  void post(Job job) override;
  Delivery delivery() override;
  Scheduler& timeLimits() override { return limits; }

  // Blocks until every job posted so far has run (tests and benchmarks).
  void waitUntilIdle();

  // Asks the thread to stop without waiting: queued jobs are dropped, new ones refused.
  void stop();
  // Waits for the thread to stop, until `deadline` at the latest; false when it is still running
  // a job. After a false answer the thread is left behind: the destructor waits no more.
  bool waitForStop(std::chrono::steady_clock::time_point deadline);

  // How long the destructor waits for the thread before leaving it behind.
  int stopTimeoutMs = 5000;

 private:
  struct Shared;

  Scheduler& limits;
  QObject receiver;  // delivers on the main thread; what is still queued for it goes with it
  std::shared_ptr<Shared> shared;
  bool leftBehind = false;
};

}  // namespace wendril
