/*
 * Turns download progress into the text shown for the first row that is downloading.
 */
#include "settings/RuntimeModelRow.h"

#include <cmath>

namespace wendril {

// Truncation avoids announcing completion early: 0.999 gives 99, not 100.
int RuntimeModelRow::percent(double progress) { return static_cast<int>(std::trunc(progress * 100.0)); }

std::optional<QString> RuntimeModelRow::firstDownloadStatusText(const QList<RuntimeModelRow>& rows) {
  for (const RuntimeModelRow& row : rows) {
    if (row.status.state != RuntimeModelStatus::Case::downloading) continue;
    // Absent progress differs from zero: 0.0 reads "(0%)", while no value reads "Preparing".
    if (!row.status.progress) return QStringLiteral("Preparing ") + row.name + QStringLiteral("...");
    return QStringLiteral("Downloading ") + row.name + QStringLiteral(" (") +
           QString::number(percent(*row.status.progress)) + QStringLiteral("%)...");
  }
  return std::nullopt;
}

}  // namespace wendril
