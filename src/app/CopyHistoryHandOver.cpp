#include "app/CopyHistoryHandOver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/SingleInstance.h"
#include "history/CopyHistoryStore.h"

namespace wendril::copyHistoryHandOver {

namespace {

// A save asked for just before the lock was lost may have been refused with it.
constexpr qint64 marginSeconds = 30;
// How far apart two apps may see the same copy.
constexpr qint64 sameCopySeconds = 600;
// How far a handed-over entry's time may lie outside the leaving app's run (clock steps, rounding).
constexpr qint64 timeSlackSeconds = 60;

void merge(CopyHistoryStore& history, const QByteArray& bytes, const QDateTime& leavingSince, const DebugLogger& log) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  QList<CopyHistoryEntry> entries = history.entries();
  QSet<QUuid> held;
  for (const CopyHistoryEntry& entry : std::as_const(entries)) held.insert(entry.id);
  const QDateTime now = history.clock().now();
  const QDateTime cutoff = now.addSecs(-CopyHistoryStore::maxAgeSeconds);
  // Only what the leaving app can have made: nothing dated before it started or in the future.
  const QDateTime earliest =
      leavingSince.isValid() ? std::max(cutoff, leavingSince.addSecs(-timeSlackSeconds)) : cutoff;
  const QDateTime latest = now.addSecs(timeSlackSeconds);
  // Handed-over entries fill the room left, never pushing the history's own out.
  const qsizetype room = std::max<qsizetype>(0, history.maxEntries - entries.size());
  int added = 0;
  int unreadable = 0;
  int outOfTime = 0;
  int noRoom = 0;
  QJsonArray handed = document.array();
  // Newest first, so that the room left goes to the latest.
  QList<CopyHistoryEntry> candidates;
  for (const QJsonValue& value : std::as_const(handed)) {
    const std::optional<CopyHistoryEntry> entry = CopyHistoryEntry::fromJson(value);
    if (!entry || entry->text.toUtf8().size() > CopyHistoryStore::maxTextBytes) {
      ++unreadable;
      continue;
    }
    if (entry->createdAt < earliest || entry->createdAt > latest) {
      ++outOfTime;
      continue;
    }
    candidates.append(*entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CopyHistoryEntry& a, const CopyHistoryEntry& b) { return a.createdAt > b.createdAt; });
  for (const CopyHistoryEntry& candidate : std::as_const(candidates)) {
    const CopyHistoryEntry* entry = &candidate;
    if (held.contains(entry->id)) continue;
    // The same copy seen by both apps' looks at the clipboard (the older one's look may come
    // later, once it runs again), or copied again since: the text is in the history already.
    const QDateTime near = entry->createdAt.addSecs(-sameCopySeconds);
    if (std::any_of(entries.cbegin(), entries.cend(), [&entry, &near](const CopyHistoryEntry& own) {
          return own.type == entry->type && own.text == entry->text && own.createdAt >= near;
        })) {
      continue;
    }
    if (added >= room) {
      ++noRoom;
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
    history.setEntries(std::move(entries));
    history.save();
  }
  if (log) {
    log(DebugLogCategory::model,
        QStringLiteral("Copy history: took %1 entries over from the older Wendril%2%3%4.")
            .arg(added)
            .arg(unreadable > 0 ? QStringLiteral("; %1 could not be read").arg(unreadable) : QString())
            .arg(outOfTime > 0 ? QStringLiteral("; %1 dated outside its run were left").arg(outOfTime) : QString())
            .arg(noRoom > 0 ? QStringLiteral("; %1 found the history full and were left").arg(noRoom) : QString()));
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

void take(CopyHistoryStore& history, const QByteArray& entries, const QDateTime& leavingSince, const DebugLogger& log) {
  if (history.isLoaded()) return merge(history, entries, leavingSince, log);
  // Merged with what the file holds, never in place of it.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(&history, &CopyHistoryStore::loaded, &history, [&history, entries, leavingSince, log, once] {
    QObject::disconnect(*once);
    merge(history, entries, leavingSince, log);
  });
}

int unsavedCount(const SingleInstance& instance, const CopyHistoryStore& history) {
  const QDateTime from = instance.lockLastSeenOwn().addSecs(-marginSeconds);
  return int(std::count_if(history.entries().cbegin(), history.entries().cend(),
                           [&from](const CopyHistoryEntry& entry) { return entry.createdAt >= from; }));
}

bool handOver(SingleInstance& instance, const CopyHistoryStore& history) {
  return instance.handOverEntries(
      entriesSince(history, instance.lockLastSeenOwn(), SingleInstance::maxHandedOverBytes));
}

void handOverOnceLooked(SingleInstance& instance, CopyHistoryStore& history, std::chrono::milliseconds bound,
                        std::function<void(bool)> done) {
  history.checkPasteboard();
  if (!history.isCheckingPasteboard()) return done(handOver(instance, history));
  // Whichever comes first: the answer, or the bound. The connections go with the guard.
  auto* guard = new QTimer(&history);
  guard->setSingleShot(true);
  const auto finish = [&instance, &history, guard,
                       pending = std::make_shared<std::function<void(bool)>>(std::move(done))] {
    const std::function<void(bool)> run = std::exchange(*pending, nullptr);
    if (!run) return;
    guard->stop();
    guard->deleteLater();
    run(handOver(instance, history));
  };
  QObject::connect(&history, &CopyHistoryStore::pasteboardChecked, guard, finish);
  QObject::connect(guard, &QTimer::timeout, guard, finish);
  guard->start(bound);
}

}  // namespace wendril::copyHistoryHandOver
