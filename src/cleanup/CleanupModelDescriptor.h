#pragma once

#include <QString>
#include <optional>

#include "cleanup/CleanupModelRecommendation.h"
#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// One row of the cleanup model catalogue: a built-in model or the user's own file.
struct CleanupModelDescriptor {
  LocalCleanupModelKind kind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  QString displayName;
  QString sizeDescription;
  // The file's name inside the models folder; for the user's file, its last path component.
  QString fileName;
  // Download address of a built-in file; empty for the user's file.
  QString url;
  // Token budget handed to the model when it is created.
  qint32 maxTokenCount = 0;
  std::optional<CleanupModelRecommendation> recommendation;

  bool operator==(const CleanupModelDescriptor&) const = default;
};

}  // namespace wendril
