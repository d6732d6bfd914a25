#include "app/UsageStatsStore.h"

#include <QVariantList>
#include <QVariantMap>

#include "core/Clock.h"
#include "core/SettingsStore.h"

namespace wendril {

namespace {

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

double secondsSince1970(const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000.0; }

}  // namespace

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

UsageStatsStore::UsageStatsStore(SettingsStore& defaults, const Clock* clock, QObject* parent)
    : QObject(parent), defaults(defaults), clock(clock ? clock : &Clock::system()) {
  const QVariant stored = defaults.value(storageKey);
  if (stored.typeId() != QMetaType::QVariantMap) return;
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
  // An oversized value would otherwise be read in full at every start until the next event.
  if (capped) write();
}

void UsageStatsStore::record(EventKind kind, int count, const QDateTime& date) {
  if (count < 1) return;
  const double timestamp = secondsSince1970(date);
  QList<double> timestamps = eventTimestamps.value(key(kind));
  for (int i = 0; i < count; ++i) timestamps.append(timestamp);
  eventTimestamps.insert(key(kind), prune(timestamps));
  write();
  ++currentVersion;
  emit versionChanged();
}

void UsageStatsStore::write() {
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
  const double cutoff = secondsSince1970(clock->now()) - retentionSeconds;
  QList<double> kept;
  kept.reserve(timestamps.size());
  for (const double timestamp : timestamps) {
    if (timestamp >= cutoff) kept.append(timestamp);
  }
  if (kept.size() > maxTimestampsPerEvent) kept.remove(0, kept.size() - maxTimestampsPerEvent);
  return kept;
}

}  // namespace wendril
