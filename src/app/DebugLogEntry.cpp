#include "app/DebugLogEntry.h"

#include "core/Json.h"

namespace wendril {

QJsonObject DebugLogEntry::toJson() const {
  QJsonObject object;
  object.insert(QStringLiteral("id"), json::encodeUuid(id));
  object.insert(QStringLiteral("timestamp"), json::encodeDate(timestamp));
  object.insert(QStringLiteral("category"), rawValue(category));
  object.insert(QStringLiteral("message"), message);
  return object;
}

std::optional<DebugLogEntry> DebugLogEntry::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto id = json::decodeUuid(object.value(QStringLiteral("id")));
  const auto timestamp = json::decodeDate(object.value(QStringLiteral("timestamp")));
  const QJsonValue category = object.value(QStringLiteral("category"));
  const QJsonValue message = object.value(QStringLiteral("message"));
  if (!id || !timestamp || !category.isString() || !message.isString()) return std::nullopt;
  const auto decodedCategory = debugLogCategoryFromRaw(category.toString());
  if (!decodedCategory) return std::nullopt;
  return DebugLogEntry{*id, *timestamp, *decodedCategory, message.toString()};
}

}  // namespace wendril
