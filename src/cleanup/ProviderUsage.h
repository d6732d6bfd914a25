#pragma once

#include <QtGlobal>

namespace wendril {

// Token counts of one reply.
struct ProviderUsage {
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheWriteTokens = 0;

  bool operator==(const ProviderUsage&) const = default;
};

}  // namespace wendril
