#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/Clock.h"
#include "core/DebugLog.h"
#include "history/CopyHistoryEntry.h"

namespace wendril {

class Pasteboard;

// The copy history: dictated texts, clipboard texts and copied files of the last 30 days,
// newest first, kept in copy-history.json and fed by a poll of the clipboard. Main thread only.
class CopyHistoryStore : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 maxAgeSeconds = 30 * 24 * 3600;

  // Loads the file, drops entries older than 30 days and starts the 0.8 s clipboard poll;
  // what is on the clipboard now is never recorded.
  explicit CopyHistoryStore(Pasteboard& pasteboard, const Clock& clock = Clock::system(), DebugLogger debugLogger = {},
                            QObject* parent = nullptr);

  const QList<CopyHistoryEntry>& entries() const { return entryList; }
  // The views replace the list when they delete or clear; they save afterwards.
  void setEntries(QList<CopyHistoryEntry> entries);

  // Trims `text`; adds nothing when it is blank or equals the newest entry of the same type.
  void addEntry(CopyHistoryEntryType type, const QString& text);
  // Writes the whole list; an unreadable file found at start is first set aside.
  void save();
  // Records what appeared on the clipboard since the last look: files, else text. Content that
  // its owner marked secret is passed over.
  void checkPasteboard();

  Pasteboard& pasteboard() const { return board; }
  const Clock& clock() const { return time; }

  const int maxEntries = 1000;
  const QString saveURL;
  qint64 clipboardChangeCount = 0;
  QTimer* pollTimer = nullptr;
  // Where an unreadable history file is kept when the next save replaces it; empty when
  // nothing was set aside.
  QString setAsidePath;

 signals:
  void entriesChanged();

 private:
  void load();
  void pruneOldEntries();
  void startPolling();
  bool setAsideUnreadableFile();
  void log(const QString& message) const;

  Pasteboard& board;
  const Clock& time;
  DebugLogger debugLogger;
  QList<CopyHistoryEntry> entryList;
  bool fileIsUnreadable = false;
};

}  // namespace wendril
