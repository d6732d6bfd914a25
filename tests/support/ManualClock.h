#pragma once

#include "core/Clock.h"

namespace wendril::test {

// A clock that moves only when told.
class ManualClock final : public Clock {
 public:
  QDateTime now() const override { return current; }
  double uptimeSeconds() const override { return uptime; }
  void advance(double seconds) {
    uptime += seconds;
    current = current.addMSecs(static_cast<qint64>(seconds * 1000.0));
  }

  QDateTime current = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC);
  double uptime = 1000.0;
};

}  // namespace wendril::test
