/*
 * Queues work on the Qt application's event loop through one-shot timers, from one shared
 * scheduler.
 */
#include "platform/Scheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace wendril {

namespace {

class MainThreadScheduler final : public Scheduler {
 public:
  void schedule(double delaySeconds, std::function<void()> work) override {
    // Rounds to whole milliseconds, so 0.0004 s becomes 0; negative delays become 0 too.
    const int ms = delaySeconds > 0 ? static_cast<int>(std::lround(delaySeconds * 1000.0)) : 0;
    QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
  }
};

}  // namespace

Scheduler& Scheduler::main() {
  static MainThreadScheduler scheduler;
  return scheduler;
}

}  // namespace wendril
