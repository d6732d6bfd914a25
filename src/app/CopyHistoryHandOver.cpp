#include "app/CopyHistoryHandOver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <memory>

#include "app/SingleInstance.h"
#include "history/CopyHistoryStore.h"

namespace wendril::copyHistoryHandOver {

namespace {

// A save asked for just before the lock was lost may have been refused with it.
constexpr qint64 marginSeconds = 30;
// How far apart two apps may see the same copy.
constexpr qint64 sameCopySeconds = 600;

void merge(CopyHistoryStore& history, const QByteArray& bytes, const DebugLogger& log) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  QList<CopyHistoryEntry> entries = history.entries();
  QSet<QUuid> held;
  for (const CopyHistoryEntry& entry : std::as_const(entries)) held.insert(entry.id);
  const QDateTime cutoff = history.clock().now().addSecs(-CopyHistoryStore::maxAgeSeconds);
  int added = 0;
  int unreadable = 0;
  for (const QJsonValue& value : document.array()) {
    const std::optional<CopyHistoryEntry> entry = CopyHistoryEntry::fromJson(value);
    if (!entry || entry->text.toUtf8().size() > CopyHistoryStore::maxTextBytes) {
      ++unreadable;
      continue;
    }
    if (entry->createdAt < cutoff || held.contains(entry->id)) continue;
    // The same copy seen by both apps' looks at the clipboard (the older one's look may come
    // later, once it runs again), or copied again since: the text is in the history already.
    const QDateTime near = entry->createdAt.addSecs(-sameCopySeconds);
    if (std::any_of(entries.cbegin(), entries.cend(), [&entry, &near](const CopyHistoryEntry& own) {
          return own.type == entry->type && own.text == entry->text && own.createdAt >= near;
        })) {
      continue;
    }
    held.insert(entry->id);
    entries.append(*entry);
    ++added;
  }
  if (!document.isArray()) ++unreadable;
  if (added > 0) {
    // Newest first, as the history keeps them; equal times keep their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CopyHistoryEntry& a, const CopyHistoryEntry& b) { return a.createdAt > b.createdAt; });
    if (entries.size() > history.maxEntries) entries.resize(history.maxEntries);
    history.setEntries(std::move(entries));
    history.save();
  }
  if (log) {
    log(DebugLogCategory::model,
        QStringLiteral("Copy history: took %1 entries over from the older Wendril%2.")
            .arg(added)
            .arg(unreadable > 0 ? QStringLiteral("; %1 could not be read").arg(unreadable) : QString()));
  }
}

}  // namespace

QByteArray entriesSince(const CopyHistoryStore& history, const QDateTime& since, qint64 maxBytes) {
  const QDateTime from = since.addSecs(-marginSeconds);
  QJsonArray entries;
  qint64 bytes = 2;
  for (const CopyHistoryEntry& entry : history.entries()) {
    if (entry.createdAt < from) continue;
    const QJsonValue value = entry.toJson();
    // Its text escaped at most six times over, and the rest of the object.
    const qint64 most = qint64(entry.text.size()) * 6 + 256;
    if (bytes + most > maxBytes) break;
    bytes += most;
    entries.append(value);
  }
  if (entries.isEmpty()) return {};
  return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

void take(CopyHistoryStore& history, const QByteArray& entries, const DebugLogger& log) {
  if (history.isLoaded()) return merge(history, entries, log);
  // Merged with what the file holds, never in place of it.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(&history, &CopyHistoryStore::loaded, &history, [&history, entries, log, once] {
    QObject::disconnect(*once);
    merge(history, entries, log);
  });
}

bool handOver(SingleInstance& instance, const CopyHistoryStore& history) {
  return instance.handOverEntries(
      entriesSince(history, instance.lockLastSeenOwn(), SingleInstance::maxHandedOverBytes));
}

}  // namespace wendril::copyHistoryHandOver
