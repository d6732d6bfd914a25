#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

namespace wendril {

// The kind of a copy-history entry; the raw values are what the history file stores.
enum class CopyHistoryEntryType { voice, clipboard, file };

QString rawValue(CopyHistoryEntryType type);
std::optional<CopyHistoryEntryType> copyHistoryEntryTypeFromRaw(const QString& raw);

// One kept text: a dictation, a clipboard text, or copied files' paths one per line.
struct CopyHistoryEntry {
  QUuid id;
  CopyHistoryEntryType type = CopyHistoryEntryType::clipboard;
  QString text;
  QDateTime createdAt;

  // "Just now", "5m ago", "3h ago", or the date and time in the locale's short forms.
  QString relativeTime(const QDateTime& now) const;

  QJsonValue toJson() const;
  // Nothing when a key is missing, of the wrong JSON type, or holds an unknown kind or a bad id.
  static std::optional<CopyHistoryEntry> fromJson(const QJsonValue& value);

  bool operator==(const CopyHistoryEntry&) const = default;
};

}  // namespace wendril
