/*
 * Maps each model kind to the text stored for it and back. Both directions share rawValue, the
 * reverse one by searching the list of kinds, so a new kind needs an entry in the switch and in
 * the list.
 */
#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

QString rawValue(LocalCleanupModelKind kind) {
  switch (kind) {
    case LocalCleanupModelKind::qwen35_0_8b_q4_k_m:
      return QStringLiteral("qwen35_0_8b_q4_k_m");
    case LocalCleanupModelKind::qwen35_2b_q4_k_m:
      return QStringLiteral("qwen35_2b_q4_k_m");
    case LocalCleanupModelKind::qwen35_4b_q4_k_m:
      return QStringLiteral("qwen35_4b_q4_k_m");
    case LocalCleanupModelKind::deepseek_r1_qwen_7b_q4_k_m:
      return QStringLiteral("deepseek_r1_qwen_7b_q4_k_m");
    case LocalCleanupModelKind::custom:
      return QStringLiteral("custom");
  }
  return {};
}

std::optional<LocalCleanupModelKind> localCleanupModelKindFromRaw(const QString& raw) {
  // The comparison is exact and case-sensitive: "custom" gives the custom kind, while "Custom" and
  // an empty text match no entry and give nothing.
  for (const LocalCleanupModelKind kind : allLocalCleanupModelKinds()) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

const QList<LocalCleanupModelKind>& allLocalCleanupModelKinds() {
  static const QList<LocalCleanupModelKind> kinds{
      LocalCleanupModelKind::qwen35_0_8b_q4_k_m, LocalCleanupModelKind::qwen35_2b_q4_k_m,
      LocalCleanupModelKind::qwen35_4b_q4_k_m, LocalCleanupModelKind::deepseek_r1_qwen_7b_q4_k_m,
      LocalCleanupModelKind::custom};
  return kinds;
}

}  // namespace wendril
