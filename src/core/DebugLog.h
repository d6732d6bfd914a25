#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace wendril {

// Categories of the in-app debug log; the raw values are what the log file stores.
enum class DebugLogCategory { hotkey, ocr, cleanup, model, performance };

QString rawValue(DebugLogCategory category);
std::optional<DebugLogCategory> debugLogCategoryFromRaw(const QString& raw);

// What services get instead of the log store. Empty means "log nothing". May be called
// from any thread; the installed closure hops to the main thread itself.
using DebugLogger = std::function<void(DebugLogCategory, const QString&)>;

}  // namespace wendril
