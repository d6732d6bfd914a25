#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/FileIO.h"

namespace wendril {

// The speech model files that have loaded in an engine host, remembered across starts: only new
// or changed files are first tried in a child process of the host (PROTOCOL.md, "trial"), which
// costs a whole extra load. A file is known by its path, size and modification time.
//
// The record is a small JSON file in the data folder, owner-only and replaced whole; a missing one
// counts as empty. Whatever else stands there and is not a record (a FIFO, a link to a device or
// to a notes file, a file that does not parse) is never read past its type, never written
// through: it is moved aside as it is (a link as the link) and counts as empty, and the next
// change writes a file of the record's own in its place. The same holds for what is put there
// while the app runs: a record changed since it was read is read again before it is written. Safe to use from any
// thread; a change is written at once, on the caller's thread (a few hundred bytes, and only when a load brought news).
class TriedModelFiles {
 public:
  struct Fingerprint {
    QString path;  // absolute
    qint64 size = 0;
    qint64 modifiedMs = 0;  // since 1970 UTC
    bool operator==(const Fingerprint&) const = default;
  };

  explicit TriedModelFiles(QString recordPath);

  // The record in the app's data folder, shared by every client; resolved on each call, so a
  // process that changes its data folder gets that folder's record.
  static std::shared_ptr<TriedModelFiles> inDataFolder();
  static QString defaultRecordPath();

  // The files among `paths` as they are now; paths that name no file are left out.
  static QList<Fingerprint> fingerprints(const QStringList& paths);

  // Whether every one of them loaded before, as it is now.
  bool allKnown(const QList<Fingerprint>& files);
  // They loaded: no trial for them until they change. Both give why the record could not be
  // written (empty when it was, or had no news); what is remembered in memory holds either way.
  QString remember(const QList<Fingerprint>& files);
  // A load of them failed: the next one is tried first again.
  QString forget(const QList<Fingerprint>& files);
  // What reading the record found worth a line in the debug log (what was moved aside, and why);
  // each line is given once.
  QStringList takeNotes();

  const QString& recordPath() const { return path; }

 private:
  // Called with `mutex` held.
  void loadOnce();
  // Reads what stands at the path into `known` (what is known already wins); false, with
  // `unusable` set, when it is no record.
  bool readRecord();
  // Moves what stands at the path aside; false, noted, when it cannot.
  bool setAside();
  QString save();

  const QString path;
  QMutex mutex;
  bool loaded = false;
  // By path: a file that changed replaces its earlier entry.
  QHash<QString, Fingerprint> known;
  QStringList notes;
  // Why what stands at the path is no record, while it has not been moved aside.
  QString unusable;
  bool unusableNoted = false;
  // What the record was when it was last read or written; a write over anything else reads it
  // again first.
  FileIdentity identity;
};

}  // namespace wendril
