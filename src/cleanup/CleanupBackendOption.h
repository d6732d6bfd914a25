#pragma once

#include <QString>
#include <optional>

namespace wendril {

// Which backend cleans transcripts; this system has only the local models.
enum class CleanupBackendOption { localModels };

inline QString rawValue(CleanupBackendOption) { return QStringLiteral("localModels"); }

inline std::optional<CleanupBackendOption> cleanupBackendOptionFromRaw(const QString& raw) {
  if (raw == QLatin1String("localModels")) return CleanupBackendOption::localModels;
  return std::nullopt;
}

}  // namespace wendril
