/*
 * Backs the clock interface with the machine's real clocks through one shared, stateless instance.
 */
#include "core/Clock.h"

#include <chrono>

namespace wendril {

namespace {
class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
  double uptimeSeconds() const override {
    using namespace std::chrono;
    // The epoch is unspecified, so only differences between readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace wendril
