#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "app/DebugLogEntry.h"
#include "app/DebugLogFileWriter.h"
#include "core/DebugLog.h"

namespace wendril {

class Clock;

// The in-app diagnostic record: at most `maxEntries` lines, oldest first, mirrored to one
// JSON file that is rewritten whole after each line, on a writer thread: lines logged while a
// write is under way go out together in the next one. Main thread only; other threads log
// through the closures made by `makeLogger`. Destroying the store writes every line logged
// until then, those of other threads still on their way included.
class DebugLogStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<wendril::DebugLogEntry> entries READ entries NOTIFY entriesChanged)

 public:
  // Loads the last `maxEntries` entries of the file at `storagePath` (the default location
  // when absent). A missing or empty file starts an empty log. A damaged one is moved aside
  // (`damagedCopyPath`, replacing an earlier copy) and the new log's first line says so.
  DebugLogStore(int maxEntries, std::optional<QString> storagePath = std::nullopt, Clock* clock = nullptr,
                QObject* parent = nullptr);
  ~DebugLogStore() override;

  // "debug-log.json" in the app's data folder.
  static QString defaultStoragePath();

  const QList<DebugLogEntry>& entries() const { return entryList; }
  int maxEntries() const { return cap; }
  const QString& storagePath() const { return path; }
  // Where a damaged log is kept: "debug-log.damaged.json" beside the log.
  QString damagedCopyPath() const;

  // Appends one line stamped with the current time, trims, and hands the log to the writer.
  void log(DebugLogCategory category, const QString& message);
  // Blocks until the file holds every line logged so far.
  void flush();
  // Appends now what other threads' loggers queued, so a line logged next comes after them.
  void takeQueuedLines() { takeInbox(); }
  // The data folder belongs to another app from now on: the file holds every line logged so far
  // and is not written again; later lines go to stderr instead.
  void stopWritingToFile();

  // The logger handed to services: holds the store weakly, may be called from any thread,
  // and appends on the main thread (or when the store is destroyed, if that comes first); a
  // line logged after the store is gone is dropped.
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
  // Lines of other threads on their way to the main thread.
  struct Inbox {
    struct Line {
      DebugLogCategory category;
      QString message;
      bool sensitive;
    };
    QMutex mutex;
    DebugLogStore* store = nullptr;  // cleared when the store goes
    QList<Line> lines;
  };
  static DebugLogger makeInboxLogger(DebugLogStore* store, bool sensitive);
  void takeInbox();

  void load();
  void loadFile();
  void keepDamagedFile();
  void trim();
  void save();
  bool writingToFile = true;

  QList<DebugLogEntry> entryList;
  int cap;
  QString path;
  Clock* clock;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  // Declared last: destroyed first, writing what is still pending while the rest exists.
  DebugLogFileWriter writer;
};

}  // namespace wendril
