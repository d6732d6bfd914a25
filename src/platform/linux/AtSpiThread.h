#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AccessibilityWorker.h"

typedef struct _GMainContext GMainContext;

namespace wendril {

// The accessibility thread: AT-SPI on a thread of its own, with a GLib main context of its own
// that only this thread runs. Jobs run one at a time between turns of that context, never
// inside the library's dispatch; answers go back to the main thread through Qt's event queue.
// Stopping (the destructor) waits for the job under way, which its time-outs bound, and drops
// the ones still queued. One at a time per process, as libatspi is process-wide. Made and
// destroyed on the main thread.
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
  void deliver(std::function<void()> task) override;
  Scheduler& timeLimits() override { return limits; }

  // Blocks until every job posted so far has run (tests and benchmarks).
  void waitUntilIdle();

 private:
  void loop(const Factory& make);

  Scheduler& limits;
  GMainContext* context;
  QObject receiver;  // delivers on the main thread; what is still queued for it goes with it
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Job> jobs;
  bool busy = false;
  bool stopping = false;
  std::thread thread;
};

}  // namespace wendril
