/*
 * Maps each reasoning mode to a text and back; reading compares against rawValue(), so the texts
 * are spelled in one place.
 */
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace wendril {

// How the model may reason before it answers; cleanup always asks for `suppressed`.
enum class CleanupModelProbeThinkingMode { none, suppressed, enabled };

inline QString rawValue(CleanupModelProbeThinkingMode mode) {
  switch (mode) {
    case CleanupModelProbeThinkingMode::none:
      return QStringLiteral("none");
    case CleanupModelProbeThinkingMode::suppressed:
      return QStringLiteral("suppressed");
    case CleanupModelProbeThinkingMode::enabled:
      return QStringLiteral("enabled");
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// The match is exact, so "Suppressed" gives nothing. A new mode must also join this loop's list to
// be readable.
inline std::optional<CleanupModelProbeThinkingMode> cleanupModelProbeThinkingModeFromRaw(const QString& raw) {
  for (const auto mode : {CleanupModelProbeThinkingMode::none, CleanupModelProbeThinkingMode::suppressed,
                          CleanupModelProbeThinkingMode::enabled}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

}  // namespace wendril
