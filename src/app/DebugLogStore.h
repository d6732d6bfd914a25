#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "app/DebugLogEntry.h"
#include "core/DebugLog.h"

namespace wendril {

class Clock;

// The in-app diagnostic record: at most `maxEntries` lines, oldest first, mirrored to one
// JSON file that is rewritten whole after every line. Main thread only; other threads log
// through the closures made by `makeLogger`.
class DebugLogStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<wendril::DebugLogEntry> entries READ entries NOTIFY entriesChanged)

 public:
  // Loads the last `maxEntries` entries of the file at `storagePath` (the default location
  // when absent). A missing or empty file starts an empty log. A damaged one is moved aside
  // (`damagedCopyPath`, replacing an earlier copy) and the new log's first line says so.
  DebugLogStore(int maxEntries, std::optional<QString> storagePath = std::nullopt, Clock* clock = nullptr,
                QObject* parent = nullptr);

  // "debug-log.json" in the app's data folder.
  static QString defaultStoragePath();

  const QList<DebugLogEntry>& entries() const { return entryList; }
  int maxEntries() const { return cap; }
  const QString& storagePath() const { return path; }
  // Where a damaged log is kept: "debug-log.damaged.json" beside the log.
  QString damagedCopyPath() const;

  // Appends one line stamped with the current time, trims and saves.
  void log(DebugLogCategory category, const QString& message);

  // The logger handed to services: holds the store weakly, may be called from any thread,
  // and appends on the main thread; a line logged after the store is gone is dropped.
  static DebugLogger makeLogger(DebugLogStore* store);
  // As `makeLogger`, but a line is kept only while a live viewer is open, since it may
  // carry the user's words.
  static DebugLogger makeSensitiveLogger(DebugLogStore* store);
  // Appends at once, without the hop; for callers that are on the main thread.
  static DebugLogger makeDirectLogger(DebugLogStore* store);

  // Open viewers that show the log live; sensitive lines are kept only while above 0.
  int liveViewerCount = 0;

 signals:
  void entriesChanged();

 private:
  void load();
  void keepDamagedFile();
  void trim();
  void save();

  QList<DebugLogEntry> entryList;
  int cap;
  QString path;
  Clock* clock;
};

}  // namespace wendril
