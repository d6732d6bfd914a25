#pragma once

#include <qcoro/qcorotask.h>

#include <QPromise>
#include <deque>
#include <memory>

namespace wendril {

// Lets one user of the cleanup model's context in at a time, first come first served: a
// release hands the gate straight to the oldest waiter, so no newcomer slips in between.
// Waiting cannot be cancelled. Main thread only.
class CleanupProbeExecutionGate {
 public:
  CleanupProbeExecutionGate() = default;
  CleanupProbeExecutionGate(const CleanupProbeExecutionGate&) = delete;
  CleanupProbeExecutionGate& operator=(const CleanupProbeExecutionGate&) = delete;

  // Finishes when the caller holds the gate.
  QCoro::Task<> acquire();
  // Gives the gate to the oldest waiter, or frees it. Every holder calls it exactly once.
  void release();

  bool isRunning() const { return running; }
  int waiterCount() const { return static_cast<int>(waiters.size()); }

 private:
  bool running = false;
  std::deque<std::shared_ptr<QPromise<void>>> waiters;
};

// Releases a held gate when it goes out of scope, on every path out of the gated section.
class CleanupProbeGateHold {
 public:
  explicit CleanupProbeGateHold(std::shared_ptr<CleanupProbeExecutionGate> gate) : gate(std::move(gate)) {}
  ~CleanupProbeGateHold() {
    if (gate) gate->release();
  }
  CleanupProbeGateHold(const CleanupProbeGateHold&) = delete;
  CleanupProbeGateHold& operator=(const CleanupProbeGateHold&) = delete;

 private:
  std::shared_ptr<CleanupProbeExecutionGate> gate;
};

}  // namespace wendril
