#pragma once

#include "cleanup/CleanupPromptPrefillPlan.h"
#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// The model of `modelKind` holds `plan.contextPrefix`, and nothing after it, in a context
// cleared just before: a generation may continue from there.
struct PreparedPromptContext {
  LocalCleanupModelKind modelKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  CleanupPromptPrefillPlan plan;

  bool operator==(const PreparedPromptContext&) const = default;
};

}  // namespace wendril
