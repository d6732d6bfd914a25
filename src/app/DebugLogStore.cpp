#include "app/DebugLogStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/MainThread.h"

namespace wendril {

namespace {

// Only a whole, valid array is a log: one bad entry rejects the file.
std::optional<QList<DebugLogEntry>> decodeEntries(const QByteArray& data) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<DebugLogEntry> entries;
  const QJsonArray array = document.array();
  entries.reserve(array.size());
  for (const QJsonValue& value : array) {
    auto entry = DebugLogEntry::fromJson(value);
    if (!entry) return std::nullopt;
    entries.append(std::move(*entry));
  }
  return entries;
}

}  // namespace

DebugLogStore::DebugLogStore(int maxEntries, std::optional<QString> storagePath, Clock* clock, QObject* parent)
    : QObject(parent),
      cap(maxEntries),
      path(storagePath.value_or(defaultStoragePath())),
      clock(clock ? clock : &Clock::system()) {
  if (const auto data = readWholeFile(path)) {
    if (auto decoded = decodeEntries(*data)) entryList = std::move(*decoded);
  }
  trim();
}

QString DebugLogStore::defaultStoragePath() { return AppPaths::path(QStringLiteral("debug-log.json")); }

void DebugLogStore::log(DebugLogCategory category, const QString& message) {
  entryList.append(DebugLogEntry{QUuid::createUuid(), clock->now(), category, message});
  trim();
  save();
  emit entriesChanged();
}

void DebugLogStore::trim() {
  const qsizetype excess = entryList.size() - std::max(cap, 0);
  if (excess > 0) entryList.remove(0, excess);
}

void DebugLogStore::save() {
  QJsonArray array;
  for (const DebugLogEntry& entry : std::as_const(entryList)) array.append(entry.toJson());
  // A failed write keeps the line in memory; the next line tries again.
  writeFileAtomically(path, json::encode(QJsonDocument(array)));
}

DebugLogger DebugLogStore::makeLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> weak(store);
  return [weak](DebugLogCategory category, const QString& message) {
    postToMainThread([weak, category, message] {
      if (weak) weak->log(category, message);
    });
  };
}

DebugLogger DebugLogStore::makeSensitiveLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> weak(store);
  return [weak](DebugLogCategory category, const QString& message) {
    postToMainThread([weak, category, message] {
      if (weak && weak->liveViewerCount > 0) weak->log(category, message);
    });
  };
}

DebugLogger DebugLogStore::makeDirectLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> guarded(store);
  return [guarded](DebugLogCategory category, const QString& message) {
    if (guarded) guarded->log(category, message);
  };
}

}  // namespace wendril
