#pragma once

#include <QDataStream>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace wendril {

class Clock;
class SettingsStore;

// A local count of what the user does: per kind of event, the time stamps (seconds since
// 1970 UTC) of the last 90 days, at most 5,000, in the settings store under
// "usageStats.events.v1". Nothing leaves the machine and nothing reads it back yet.
// Main thread only.
class UsageStatsStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(int version READ version NOTIFY versionChanged)

 public:
  enum class EventKind { dictation, meetingRecord, granolaImport, peoplePage, qaQuestion };

  static inline const QString storageKey = QStringLiteral("usageStats.events.v1");
  static constexpr double retentionSeconds = 90.0 * 86400.0;
  static constexpr int maxTimestampsPerEvent = 5000;
  // A settings file line of the stored value longer than this holds more than the newest 5,000
  // of every kind (a capped value of every kind takes about 1 MB).
  static constexpr qint64 maxCappedLineBytes = 4 << 20;

  static QString key(EventKind kind);

  // The stored value, read from the stream QSettings keeps it in, with only the newest 5,000
  // time stamps of each kind; the older ones are skipped, not built. Nothing when no list is
  // longer than that or the value is not a dictionary of lists of numbers. Lets start-up cap an
  // oversized value before the settings file is parsed.
  static std::optional<QVariant> capStoredValue(QDataStream& stream);

  // Loads the stored events, at most the newest 5,000 of each kind (an oversized value is
  // written back capped); anything unreadable gives empty statistics. No other pruning here.
  explicit UsageStatsStore(SettingsStore& defaults, const Clock* clock = nullptr, QObject* parent = nullptr);

  int version() const { return currentVersion; }
  const QHash<QString, QList<double>>& events() const { return eventTimestamps; }

  // Adds `count` time stamps of `date` for the kind, prunes that kind and writes everything.
  void record(EventKind kind, int count, const QDateTime& date);
  // The time stamps kept of one list: those of the last 90 days, then the newest 5,000.
  QList<double> prune(const QList<double>& timestamps) const;

 signals:
  void versionChanged();

 private:
  // Replaces the stored value with every kind's time stamps.
  void write();

  int currentVersion = 0;
  SettingsStore& defaults;
  QHash<QString, QList<double>> eventTimestamps;
  const Clock* clock;
  bool storedValueUnreadable = false;
};

}  // namespace wendril
