#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/Scheduler.h"

namespace wendril::test {

// Runs scheduled work only when the test moves time forward, in order of due time (then of
// scheduling); work scheduled while advancing runs too when it falls due in the same span.
class FakeScheduler final : public Scheduler {
 public:
  void schedule(double delaySeconds, std::function<void()> work) override {
    delays.push_back(delaySeconds);
    tasks.push_back({now + std::max(0.0, delaySeconds), nextSequence++, std::move(work)});
  }

  void advance(double seconds) {
    const double until = now + seconds;
    while (true) {
      auto next = std::min_element(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
        return a.dueAt != b.dueAt ? a.dueAt < b.dueAt : a.sequence < b.sequence;
      });
      if (next == tasks.end() || next->dueAt > until + 1e-9) break;
      Task task = std::move(*next);
      tasks.erase(next);
      now = std::max(now, task.dueAt);
      if (onAdvance) onAdvance(now);
      task.work();
    }
    now = until;
    if (onAdvance) onAdvance(now);
  }
  // Runs everything that is due, however far away.
  void runAll() {
    while (!tasks.empty())
      advance(
          std::max_element(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.dueAt < b.dueAt; })
              ->dueAt -
          now);
  }
  std::size_t pendingCount() const { return tasks.size(); }

  double now = 0;
  std::vector<double> delays;
  // Told the time before each task runs, so a fake clock can follow.
  std::function<void(double now)> onAdvance;

 private:
  struct Task {
    double dueAt;
    long sequence;
    std::function<void()> work;
  };
  std::vector<Task> tasks;
  long nextSequence = 0;
};

}  // namespace wendril::test
