/*
 * Keeps lists of event times in memory and mirrors them to the settings store. The constructor
 * loads all lists or none; `record` then appends, prunes the affected kind, writes the whole
 * dictionary and signals a new version. `capStoredValue` works separately on the serialized form,
 * shortening long lists without building their skipped entries. A flag shared by the constructor
 * and `write` makes sure an unreadable value is set aside before it is overwritten.
 */
#include "app/UsageStatsStore.h"

#include <QVariantList>
#include <QVariantMap>

#include "core/Clock.h"
#include "core/SettingsStore.h"

namespace wendril {

namespace {

// Checks the stored type rather than whether it converts, since a QVariant would also turn a bool
// or numeric text into a double.
bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

// The bytes a number of this type takes in a stream; nothing for other types.
std::optional<int> streamedNumberSize(quint32 typeId) {
  switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
      return 4;
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return 8;
    default:
      return std::nullopt;
  }
}

// Dividing by 1000.0 keeps the milliseconds: 1500 ms becomes 1.5.
double secondsSince1970(const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000.0; }

}  // namespace

// These strings are keys in the stored dictionary; changing one would separate new events from
// those already saved under the old key.
QString UsageStatsStore::key(EventKind kind) {
  switch (kind) {
    case EventKind::dictation:
      return QStringLiteral("dictation");
    case EventKind::meetingRecord:
      return QStringLiteral("meetingRecord");
    case EventKind::granolaImport:
      return QStringLiteral("granolaImport");
    case EventKind::peoplePage:
      return QStringLiteral("peoplePage");
    case EventKind::qaQuestion:
      return QStringLiteral("qaQuestion");
  }
  return {};
}

std::optional<QVariant> UsageStatsStore::capStoredValue(QDataStream& stream) {
  // A QVariant as QSettings streams it: its type id, then (at that stream version) its data.
  quint32 type = 0;
  quint32 kinds = 0;
  stream >> type >> kinds;
  if (stream.status() != QDataStream::Ok || type != QMetaType::QVariantMap) return std::nullopt;
  QVariantMap capped;
  bool cappedAny = false;
  for (quint32 k = 0; k < kinds; ++k) {
    QString kind;
    quint32 listType = 0;
    quint32 count = 0;
    stream >> kind >> listType >> count;
    if (stream.status() != QDataStream::Ok || listType != QMetaType::QVariantList) return std::nullopt;
    // A list of 5,003 skips its first 3. The comparison comes first because the unsigned
    // subtraction would wrap for shorter lists.
    const quint32 skipped = count > quint32(maxTimestampsPerEvent) ? count - quint32(maxTimestampsPerEvent) : 0;
    for (quint32 i = 0; i < skipped; ++i) {
      quint32 itemType = 0;
      stream >> itemType;
      const std::optional<int> size = streamedNumberSize(itemType);
      // An unknown type has no known length, so the next item could not be found; a short skip
      // means the data ended early. Both abandon the whole value.
      if (!size || stream.skipRawData(*size) != *size) return std::nullopt;
    }
    QVariantList kept;
    // At most 5,000 places are reserved, however large the count read from the stream.
    kept.reserve(count - skipped);
    for (quint32 i = skipped; i < count && stream.status() == QDataStream::Ok; ++i) {
      QVariant value;
      stream >> value;
      kept.append(value);
    }
    if (stream.status() != QDataStream::Ok) return std::nullopt;
    capped.insert(kind, kept);
    cappedAny = cappedAny || skipped > 0;
  }
  if (!cappedAny) return std::nullopt;
  return capped;
}

UsageStatsStore::UsageStatsStore(SettingsStore& defaults, const Clock* clock, QObject* parent)
    : QObject(parent), defaults(defaults), clock(clock ? clock : &Clock::system()) {
  const QVariant stored = defaults.value(storageKey);
  // Anything stored that cannot be read is kept aside before the next recording replaces it.
  storedValueUnreadable = stored.isValid();
  // An absent value also leaves here, with the unreadable flag false, so the first write sets
  // nothing aside.
  if (stored.typeId() != QMetaType::QVariantMap) return;
  // Filled apart from the member so that an early return leaves the statistics empty and the flag
  // still set.
  QHash<QString, QList<double>> loaded;
  bool capped = false;
  const QVariantMap map = stored.toMap();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    if (it.value().typeId() != QMetaType::QVariantList) return;
    // Only the newest time stamps are ever kept, so only those are read.
    const QVariantList list = it.value().toList();
    const qsizetype first = std::max<qsizetype>(0, list.size() - maxTimestampsPerEvent);
    capped = capped || first > 0;
    QList<double> timestamps;
    timestamps.reserve(list.size() - first);
    for (qsizetype i = first; i < list.size(); ++i) {
      // One bad value makes the whole stored dictionary unusable.
      if (!isNumber(list[i])) return;
      timestamps.append(list[i].toDouble());
    }
    loaded.insert(it.key(), timestamps);
  }
  eventTimestamps = std::move(loaded);
  // Must be cleared before the write below, which would otherwise set aside a value that was read
  // successfully.
  storedValueUnreadable = false;
  // An oversized value would otherwise be read in full at every start until the next event.
  if (capped) write();
}

void UsageStatsStore::record(EventKind kind, int count, const QDateTime& date) {
  if (count < 1) return;
  const double timestamp = secondsSince1970(date);
  QList<double> timestamps = eventTimestamps.value(key(kind));
  for (int i = 0; i < count; ++i) timestamps.append(timestamp);
  // Pruning follows the append, so a `date` already past retention is dropped at once, though the
  // write and version change still happen. Other kinds keep their old entries until they are
  // recorded themselves.
  eventTimestamps.insert(key(kind), prune(timestamps));
  write();
  ++currentVersion;
  emit versionChanged();
}

void UsageStatsStore::write() {
  if (storedValueUnreadable) {
    // The copy has to be made before `setValue` replaces the original; clearing the flag limits
    // this to once per load.
    defaults.keepCopyAside(QStringLiteral("%1 could not be read").arg(storageKey));
    storedValueUnreadable = false;
  }
  QVariantMap stored;
  for (auto it = eventTimestamps.cbegin(); it != eventTimestamps.cend(); ++it) {
    QVariantList list;
    list.reserve(it.value().size());
    for (const double value : it.value()) list.append(value);
    stored.insert(it.key(), list);
  }
  defaults.setValue(storageKey, stored);
}

QList<double> UsageStatsStore::prune(const QList<double>& timestamps) const {
  // The cutoff lies 7,776,000 seconds before the clock's present time, and a time stamp exactly on
  // it is kept.
  const double cutoff = secondsSince1970(clock->now()) - retentionSeconds;
  QList<double> kept;
  kept.reserve(timestamps.size());
  for (const double timestamp : timestamps) {
    if (timestamp >= cutoff) kept.append(timestamp);
  }
  // Removes from the front, so "newest" means last appended: the list is not sorted, and an old
  // `date` recorded late counts as new here.
  if (kept.size() > maxTimestampsPerEvent) kept.remove(0, kept.size() - maxTimestampsPerEvent);
  return kept;
}

}  // namespace wendril
