#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>

#include "core/BackgroundFileWriter.h"
#include "core/Clock.h"
#include "core/DebugLog.h"
#include "history/CopyHistoryEntry.h"

namespace wendril {

class Pasteboard;
struct PasteboardContents;

// The copy history: dictated texts, clipboard texts and copied files of the last 30 days,
// newest first, kept in copy-history.json and fed by a poll of the clipboard. The file is
// read and written on a thread of the store's own; the clipboard is read without waiting for
// its owner. Main thread only.
class CopyHistoryStore : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 maxAgeSeconds = 30 * 24 * 3600;
  // A text larger than this (in UTF-8) is not kept: one huge copy must not cost every save.
  static constexpr qint64 maxTextBytes = 1024 * 1024;

  // Whether the constructor reads the file before it returns, or hands that to the store's
  // thread (the app, so that start-up does not wait for a big history).
  enum class Loading { now, inBackground };

  // Loads the file, drops entries older than 30 days and starts the 0.8 s clipboard poll;
  // what is on the clipboard now is never recorded. Entries added while a background load is
  // under way are kept, ahead of the loaded ones, and nothing is saved until it has ended.
  explicit CopyHistoryStore(Pasteboard& pasteboard, const Clock& clock = Clock::system(), DebugLogger debugLogger = {},
                            QObject* parent = nullptr, Loading loading = Loading::now);
  ~CopyHistoryStore() override;

  const QList<CopyHistoryEntry>& entries() const { return entryList; }
  // The views replace the list when they delete or clear; they save afterwards.
  void setEntries(QList<CopyHistoryEntry> entries);

  // Trims `text`; adds nothing when it is blank, larger than `maxTextBytes`, or equals the
  // newest entry of the same type.
  void addEntry(CopyHistoryEntryType type, const QString& text);
  // Writes the whole list on the store's thread (a newer list replaces one not yet written);
  // a damaged file found at start is first kept aside. It writes only over the file it read or
  // last wrote: a link or special file put in its place since is moved aside as it is, a file
  // changed by another program is kept beside it as a copy, and the log says so.
  void save();
  // Asks for what appeared on the clipboard since the last look and records it when the answer
  // comes: files, else text. Content that its owner marked secret, or whose mark cannot be read,
  // is passed over, and so is content whose owner does not answer in time. One read at a time.
  void checkPasteboard();

  // Whether a look at the clipboard waits for its answer (`pasteboardChecked` follows).
  bool isCheckingPasteboard() const { return readInFlight; }
  // Whether the file has been read (at once, or when the background load ended).
  bool isLoaded() const { return loadFinished; }
  // Blocks until everything asked of the store's thread so far has been done: at quit, and in
  // tests.
  void waitForSaves();
  // The thread that reads and writes the file.
  BackgroundFileWriter& fileWriter() { return *writer; }

  Pasteboard& pasteboard() const { return board; }
  const Clock& clock() const { return time; }

  const int maxEntries = 1000;
  const QString saveURL;
  qint64 clipboardChangeCount = 0;
  QTimer* pollTimer = nullptr;
  // Where a damaged history file, or one holding more than `maxEntries`, was kept before the save
  // that replaced it; empty when nothing was set aside.
  QString setAsidePath;

 signals:
  void entriesChanged();
  // The file has been read and its entries merged.
  void loaded();
  // The answer to a look at the clipboard has been dealt with (recorded or passed over).
  void pasteboardChecked();

 private:
  struct LoadResult;
  struct PendingAside;
  static LoadResult readFile(const QString& path, const QDateTime& cutoff, const QDateTime& now);
  // Moves what stands at the path aside as it is (a link as the link).
  static void moveAsideNow(const QString& path, const QDateTime& now, LoadResult& result);
  void applyLoad(LoadResult result);
  void startPolling();
  // `reoffered`: what the paster offers again of a copy; recorded only when the poll never saw it.
  void record(const PasteboardContents& contents, bool reoffered);
  void recordCopy(CopyHistoryEntryType type, const QString& text, bool reoffered);
  // The next save keeps the file as it is aside first, once.
  void keepAsideBeforeSave(bool moveWhole, const QString& tag);
  // On the writer's thread: an error when the file must be kept aside and could not be.
  static QString keepAside(PendingAside& aside, const QString& path, const QDateTime& now);
  // On the writer's thread, before a save: what another program changed in the file since it was
  // last read or written is taken into `entries` (a save that holds `merged` merges already):
  // entries removed there stay removed, entries added there are kept.
  static void mergeChangedFile(PendingAside& aside, const QString& path, const QDateTime& now, quint64 merged, int cap,
                               QList<CopyHistoryEntry>& entries);
  static void applyMerge(const QSet<QUuid>& removed, const QList<CopyHistoryEntry>& added, int cap,
                         QList<CopyHistoryEntry>& entries);
  // On the main thread: the merges saves found, into the list the views show.
  void takeMerges();
  void log(const QString& message) const;

  Pasteboard& board;
  const Clock& time;
  DebugLogger debugLogger;
  QList<CopyHistoryEntry> entryList;
  bool loadFinished = false;
  bool saveWanted = false;
  bool clearedBeforeLoad = false;
  bool readInFlight = false;
  // The newest merge of the file's changes the list holds.
  quint64 mergesTaken = 0;
  // The copies the poll saw lately (their kind and a hash of their text), to know the paster's
  // offer of one again.
  std::deque<std::pair<CopyHistoryEntryType, size_t>> recentCopies;
  // Shared with the writer's thread, where the file is kept aside before the save that needs it.
  std::shared_ptr<PendingAside> aside;
  // Last: its thread ends, with every write asked for done, before the rest goes.
  std::unique_ptr<BackgroundFileWriter> writer;
};

}  // namespace wendril
