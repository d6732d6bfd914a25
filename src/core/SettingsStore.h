#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "core/DebugLog.h"
#include "core/IniSettingsCodec.h"

namespace wendril {

class BackgroundFileWriter;
class Clock;
class SerialQueue;

// The user-defaults store. Keys are spelled exactly as the app's settings name them.
// Implementations are safe to use from any thread.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value, or an invalid QVariant when the key was never written.
  virtual QVariant value(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;

  // Typed reads with the built-in default for a key never written. Values read back from
  // an INI file arrive as text, so these convert rather than trust the variant's type.
  bool boolValue(const QString& key, bool fallback) const;
  int intValue(const QString& key, int fallback) const;
  double doubleValue(const QString& key, double fallback) const;
  QString stringValue(const QString& key, const QString& fallback = {}) const;
  std::optional<QString> optionalString(const QString& key) const;

  // A change is about to drop a stored value that could not be read: the store keeps a copy of
  // what it holds now beside it first (once), saying why in its log. Stores without a file of
  // their own keep nothing.
  virtual void keepCopyAside(const QString& reason) { (void)reason; }
};

// The real store: the INI file QSettings keeps for the organisation and application "Wendril",
// in the format QSettings reads and writes. Changes are visible at once; the file is written on
// a thread of its own (a large value never holds up the caller), once per turn of the event loop
// of the thread that made the store, whatever the number of changes in that turn, with the
// newest values; without an event loop every change is handed on at once. The file is replaced
// whole and atomically and kept for its owner alone; a failed write keeps the previous file and
// the changes, which the next write carries again.
//
// Reading never changes the file. A line the store cannot read in full is noted, and before the
// first write that would lose or change it the file as it was is kept beside it (once). A value
// longer than `maxValueBytes` is treated the same way: it is not read (callers get their default)
// and the next write drops it, after the file was kept; the file's text is not held meanwhile.
// Hand-written comment lines are written back where they stood. Values are decoded on first read,
// outside the store's lock; one longer than `maxInlineDecodeBytes` on a thread of the store's own,
// begun as the file is read, so that no caller's thread (the main thread above all) spends its
// time on it.
//
// A symbolic link is written through only to a regular file of the user's that reads whole as
// plainly the app's settings (it holds "onboardingCompleted", or `minKnownKeysOfALinkedFile` keys
// the app knows); anything else (a damaged file, notes that happen to read as INI, an empty file,
// another program's INI that shares a key name) is not taken for settings: the link itself is
// moved aside before the first write and a file of the store's own takes its place.
//
// Every write first looks at what stands at the path: when it is no longer what the store read or
// last wrote (a hand edit, a link or a special file put in its place), it is read again as at
// start before anything is written. A hand edit is merged: its lines, comments and blank lines
// stand, and only the settings the app changed since are the app's; where it does not read whole,
// the file as edited is kept beside it first. What is not the app's is moved aside as at start.
class IniSettingsStore final : public SettingsStore {
 public:
  // Far above any prompt or word list typed by hand, and above the usage statistics' own cap.
  static constexpr qint64 maxValueBytes = 8 << 20;
  // About a millisecond of decoding.
  static constexpr qint64 maxInlineDecodeBytes = 64 << 10;
  // A linked file without "onboardingCompleted" is taken for the app's settings only with this
  // many keys the app knows.
  static constexpr int minKnownKeysOfALinkedFile = 3;

  // Whether the app keeps a setting under the key; without one, every key counts as known.
  using KnownKey = std::function<bool(const QString& key)>;

  // The app's settings: "Wendril/Wendril.ini" in the user's configuration folder, a folder the
  // store keeps closed to other users.
  explicit IniSettingsStore(KnownKey knownKey = {});
  // For tests and tools: a store on one INI file. `ownFolder`: the folder holding it is the
  // store's own and is closed to others too.
  explicit IniSettingsStore(const QString& iniPath, bool ownFolder = false, KnownKey knownKey = {});
  // Writes what is still pending and waits for it.
  ~IniSettingsStore() override;
  IniSettingsStore(const IniSettingsStore&) = delete;
  IniSettingsStore& operator=(const IniSettingsStore&) = delete;

  static QString defaultPath();

  QVariant value(const QString& key) const override;
  bool contains(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;
  void keepCopyAside(const QString& reason) override;

  // Hands pending changes on and blocks until the file holds them or their write failed: at
  // quit, and in tests.
  void flush();

  const QString& filePath() const { return path; }
  // What the file held at start that a rewrite loses or changes, one line each.
  QStringList loadProblems() const;
  // What the load did with what a crashed write left beside the file, for the debug log.
  QStringList leftoverNotes() const;
  // Where the file as it was was kept; empty while it was not.
  QString keptCopyPath() const;
  // Why the last write failed; empty when it worked.
  QString lastWriteError() const;

  // Receives the keeping aside of a damaged file and failed writes. Set it before the first change.
  DebugLogger debugLogger;
  // For the name of the kept copy.
  const Clock* clock;

 private:
  struct Entry;
  struct State;
  void load();
  // Drops the values that are too long and starts decoding the long ones.
  void boundValues();
  // Hands the comments of an entry just removed to the one written after it.
  void carryComments(const QString& removedKey, const Entry& removed);
  // Called with `mutex` held.
  void scheduleWrite();
  void submitWrite();
  QString writeNow(const DebugLogger& logger);
  // On the writer's thread: the file is no longer what was read or written; it is read again as at
  // start, and merged, or set to be moved or kept aside.
  void rereadChanged(const std::function<void(const QString&)>& log);
  // Called with `mutex` held: the file's lines, with the app's changes since it was last read or
  // written over them.
  void mergeFromFile(const IniSettingsCodec::Document& document);

  const QString path;
  const bool ownFolder;
  const KnownKey knownKey;
  mutable QMutex mutex;
  std::unique_ptr<State> state;
  // Decodes long values read from the file; they are views into the file's text in `state`.
  std::unique_ptr<SerialQueue> decoder;
  // Receives the queued hand-over on the thread that made the store.
  std::unique_ptr<QObject> writeContext;
  bool writeScheduled = false;
  // Last: its thread ends, with every write done, before the rest goes.
  std::unique_ptr<BackgroundFileWriter> writer;
};

// A store that lives in memory only; used by tests and by throw-away recorders.
class InMemorySettingsStore final : public SettingsStore {
 public:
  QVariant value(const QString& key) const override;
  bool contains(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;
  // Keeps no copy; notes the reason, for tests.
  void keepCopyAside(const QString& reason) override;
  QStringList keptAsideReasons() const;

 private:
  mutable QMutex mutex;
  QHash<QString, QVariant> values;
  QStringList asideReasons;
};

}  // namespace wendril
