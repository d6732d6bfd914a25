/*
 * Turns an entry into JSON and back and words its age. Both directions go through rawValue(),
 * whose strings are thus the stored format: renaming one makes entries already written under it
 * unreadable.
 */
#include "history/CopyHistoryEntry.h"

#include <QJsonObject>
#include <QLocale>

#include "core/Json.h"

namespace wendril {

QString rawValue(CopyHistoryEntryType type) {
  switch (type) {
    case CopyHistoryEntryType::voice:
      return QStringLiteral("voice");
    case CopyHistoryEntryType::clipboard:
      return QStringLiteral("clipboard");
    case CopyHistoryEntryType::file:
      return QStringLiteral("file");
  }
  return {};
}

std::optional<CopyHistoryEntryType> copyHistoryEntryTypeFromRaw(const QString& raw) {
  // Compared with rawValue()'s own strings, case included, so the two directions cannot differ. A
  // new kind must be added to this list as well, or it is written but never read back.
  for (const auto type : {CopyHistoryEntryType::voice, CopyHistoryEntryType::clipboard, CopyHistoryEntryType::file}) {
    if (rawValue(type) == raw) return type;
  }
  return std::nullopt;
}

QString CopyHistoryEntry::relativeTime(const QDateTime& now) const {
  const qint64 seconds = createdAt.secsTo(now);
  // An entry dated after `now` gives negative seconds and lands here too. Below, the division
  // rounds down: 3599 seconds give "59m ago", 3600 give "1h ago".
  if (seconds < 60) return QStringLiteral("Just now");
  if (seconds < 3600) return QStringLiteral("%1m ago").arg(seconds / 60);
  if (seconds < 86400) return QStringLiteral("%1h ago").arg(seconds / 3600);
  return QLocale().toString(createdAt.toLocalTime(), QLocale::ShortFormat);
}

QJsonValue CopyHistoryEntry::toJson() const {
  return QJsonObject{
      {QStringLiteral("id"), json::encodeUuid(id)},
      {QStringLiteral("type"), rawValue(type)},
      {QStringLiteral("text"), text},
      {QStringLiteral("createdAt"), json::encodeDate(createdAt)},
  };
}

std::optional<CopyHistoryEntry> CopyHistoryEntry::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto id = json::decodeUuid(object.value(QStringLiteral("id")));
  const QJsonValue rawType = object.value(QStringLiteral("type"));
  const auto type = rawType.isString() ? copyHistoryEntryTypeFromRaw(rawType.toString()) : std::nullopt;
  const QJsonValue text = object.value(QStringLiteral("text"));
  const auto createdAt = json::decodeDate(object.value(QStringLiteral("createdAt")));
  // One bad field drops the whole entry; an empty text is still accepted.
  if (!id || !type || !text.isString() || !createdAt) return std::nullopt;
  return CopyHistoryEntry{*id, *type, text.toString(), *createdAt};
}

}  // namespace wendril
