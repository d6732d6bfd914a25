#pragma once

#include <QString>

namespace wendril {

// What one answer of the meeting Q&A agent cost.
struct QAUsage {
  QString modelDisplayName;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheWriteTokens = 0;
  double estimatedCostUSD = 0.0;
  bool isLocal = false;

  bool operator==(const QAUsage&) const = default;
};

}  // namespace wendril
