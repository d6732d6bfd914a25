/*
 * Converts log categories to their stored text and back through one shared table, so both
 * directions agree.
 */
#include "core/DebugLog.h"

#include <array>
#include <utility>

namespace wendril {

namespace {
// A category without a row here turns into an empty string; adding a row means raising the 5.
constexpr std::array<std::pair<DebugLogCategory, const char*>, 5> kRawValues{{
    {DebugLogCategory::hotkey, "Hotkey"},
    {DebugLogCategory::ocr, "OCR"},
    {DebugLogCategory::cleanup, "Cleanup"},
    {DebugLogCategory::model, "Model"},
    {DebugLogCategory::performance, "Performance"},
}};
}  // namespace

QString rawValue(DebugLogCategory category) {
  for (const auto& [value, raw] : kRawValues) {
    if (value == category) return QString::fromLatin1(raw);
  }
  return {};
}

std::optional<DebugLogCategory> debugLogCategoryFromRaw(const QString& raw) {
  for (const auto& [value, name] : kRawValues) {
    // Case counts: "OCR" matches, "ocr" ends in nullopt.
    if (raw == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

}  // namespace wendril
