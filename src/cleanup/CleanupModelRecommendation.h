#pragma once

namespace wendril {

// The badge the model lists show on a built-in row.
enum class CleanupModelRecommendation { veryFast, fast, full };

}  // namespace wendril
