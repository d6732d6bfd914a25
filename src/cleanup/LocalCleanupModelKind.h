#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace wendril {

// The local cleanup models; the raw values are what the settings store.
enum class LocalCleanupModelKind {
  qwen35_0_8b_q4_k_m,
  qwen35_2b_q4_k_m,
  qwen35_4b_q4_k_m,
  deepseek_r1_qwen_7b_q4_k_m,
  custom,
};

QString rawValue(LocalCleanupModelKind kind);
// Nothing for a text that is not exactly one of the raw values.
std::optional<LocalCleanupModelKind> localCleanupModelKindFromRaw(const QString& raw);
// Every kind, in declaration order.
const QList<LocalCleanupModelKind>& allLocalCleanupModelKinds();

}  // namespace wendril
