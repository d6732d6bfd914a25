#pragma once

#include <QString>

#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// One finished generation of the cleanup model.
struct CleanupModelProbeRawResult {
  LocalCleanupModelKind modelKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  QString modelDisplayName;
  QString rawOutput;
  // Seconds.
  double elapsed = 0.0;

  bool operator==(const CleanupModelProbeRawResult&) const = default;
};

}  // namespace wendril
