#pragma once

#include <QDateTime>

namespace wendril {

// Where services read the time, so tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for stored dates.
  virtual QDateTime now() const = 0;
  // Seconds on a monotonic clock, for durations.
  virtual double uptimeSeconds() const = 0;

  static Clock& system();
};

}  // namespace wendril
