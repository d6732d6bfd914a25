#pragma once

#include "cleanup/LocalCleanupModelKind.h"
#include "platform/DomainError.h"

namespace wendril {

// The last failed attempt to fetch or load a cleanup model, in the form its producer gave it,
// so that views can word it for people and offer to try again.
struct CleanupModelFailure {
  enum class Stage { download, load };

  LocalCleanupModelKind kind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  Stage stage = Stage::download;
  DomainError error;
};

}  // namespace wendril
