#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

#include "core/DebugLog.h"

namespace wendril {

// One line of the debug log.
struct DebugLogEntry {
  QUuid id;
  QDateTime timestamp;
  DebugLogCategory category = DebugLogCategory::model;
  QString message;

  bool operator==(const DebugLogEntry&) const = default;

  // The object stored in the log file: "id", "timestamp", "category", "message".
  QJsonObject toJson() const;
  // Nothing when a key is missing or holds the wrong type, or the category is unknown;
  // other keys are ignored.
  static std::optional<DebugLogEntry> fromJson(const QJsonValue& value);
};

}  // namespace wendril
