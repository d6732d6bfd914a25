/*
 * Keeps a JSON record of files by path, size and modification time, so that a file changed in size
 * or time no longer counts as known. Callers take fingerprints first, then query or change the
 * set; the first such call loads the record, and one mutex guards the state. A change is written
 * at once, provided the file on disk is still the one last seen; otherwise it is read again and
 * merged. A file that is no record is moved aside before anything is written, and messages about
 * that wait in a list until they are collected.
 */
#include "platform/linux/TriedModelFiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <algorithm>
#include <utility>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/LeftoverTakeBack.h"

namespace wendril {

namespace {

// A record of every model in the catalogue takes a few kilobytes; anything far larger is not ours.
constexpr qint64 maxRecordBytes = 1 << 20;

}  // namespace

TriedModelFiles::TriedModelFiles(QString recordPath) : path(std::move(recordPath)) {}

QString TriedModelFiles::defaultRecordPath() { return AppPaths::path(QStringLiteral("tried-model-files.json")); }

std::shared_ptr<TriedModelFiles> TriedModelFiles::inDataFolder() {
  static QMutex mutex;
  static std::shared_ptr<TriedModelFiles> current;
  const QString recordPath = defaultRecordPath();
  QMutexLocker lock(&mutex);
  // A changed data folder gets a new object; callers holding the old one keep it alive with its
  // own path.
  if (!current || current->path != recordPath) current = std::make_shared<TriedModelFiles>(recordPath);
  return current;
}

// Empty paths and paths that are not files are dropped without a word, so the result may be
// shorter than the input.
QList<TriedModelFiles::Fingerprint> TriedModelFiles::fingerprints(const QStringList& paths) {
  QList<Fingerprint> files;
  for (const QString& file : paths) {
    if (file.isEmpty()) continue;
    const QFileInfo info(file);
    if (!info.isFile()) continue;
    files.append({info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
  }
  return files;
}

bool TriedModelFiles::allKnown(const QList<Fingerprint>& files) {
  QMutexLocker lock(&mutex);
  loadOnce();
  // The whole fingerprint must match, not just the path. An empty list counts as known.
  return std::all_of(files.begin(), files.end(), [this](const Fingerprint& file) {
    const auto found = known.constFind(file.path);
    return found != known.cend() && *found == file;
  });
}

// Returns an empty string when nothing changed or the save worked, else the error. Entries stay in
// memory after a failed save, so the next change writes them too.
QString TriedModelFiles::remember(const QList<Fingerprint>& files) {
  QMutexLocker lock(&mutex);
  loadOnce();
  bool changed = false;
  for (const Fingerprint& file : files) {
    const auto found = known.constFind(file.path);
    if (found != known.cend() && *found == file) continue;
    known.insert(file.path, file);
    changed = true;
  }
  return changed ? save() : QString();
}

QString TriedModelFiles::forget(const QList<Fingerprint>& files) {
  QMutexLocker lock(&mutex);
  loadOnce();
  bool changed = false;
  // The removal stands first because || would skip it once `changed` is true. Only the path counts
  // here, not size or time.
  for (const Fingerprint& file : files) changed = known.remove(file.path) > 0 || changed;
  return changed ? save() : QString();
}

QStringList TriedModelFiles::takeNotes() {
  QMutexLocker lock(&mutex);
  return std::exchange(notes, {});
}

void TriedModelFiles::loadOnce() {
  if (loaded) return;
  // Set before the work, so a load that fails is not repeated by each later call.
  loaded = true;
  notes.append(takeBackAtLoad(
      path, QStringLiteral("The record of model files that loaded"), maxRecordBytes,
      [](const QByteArray& bytes) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        return error.error == QJsonParseError::NoError && document.object().value(QLatin1String("files")).isArray();
      },
      QDateTime::currentDateTimeUtc()));
  if (!readRecord()) setAside();
}

// Merges the file into `known` and returns false, with the reason in `unusable`, when it holds no
// record. A missing file is a valid empty record. The identity is taken in every case, because
// save compares against it.
bool TriedModelFiles::readRecord() {
  const StoreFileRead file = readStoreFile(path, maxRecordBytes);
  identity = file.identity;
  if (file.status == StoreFileRead::Status::missing) return true;
  QString problem = file.reason;
  QJsonArray files;
  if (file.status == StoreFileRead::Status::read) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    const QJsonValue list = document.object().value(QLatin1String("files"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !list.isArray()) {
      problem = QStringLiteral("it is not a record of model files");
    } else {
      files = list.toArray();
    }
  }
  if (!problem.isEmpty()) {
    unusable = problem;
    return false;
  }
  for (const QJsonValue& value : files) {
    const QJsonObject entry = value.toObject();
    const QJsonValue filePath = entry.value(QLatin1String("path"));
    const QJsonValue size = entry.value(QLatin1String("size"));
    const QJsonValue modified = entry.value(QLatin1String("modified"));
    // One malformed entry is skipped alone; the rest of the record still counts.
    if (!filePath.isString() || !size.isDouble() || !modified.isDouble()) continue;
    // On a second read the entries in memory win over those on disk; within one file the first of
    // two equal paths wins.
    if (known.contains(filePath.toString())) continue;
    known.insert(filePath.toString(), {filePath.toString(), size.toInteger(), modified.toInteger()});
  }
  return true;
}

bool TriedModelFiles::setAside() {
  // Nothing in the way means nothing to move. A dangling link does not "exist" for QFileInfo, so
  // it is asked for separately.
  if (const QFileInfo there(path); !there.exists() && !there.isSymLink()) {
    unusable.clear();
    return true;
  }
  QString error;
  const std::optional<QString> aside =
      moveAside(path, QStringLiteral("damaged"), QDateTime::currentDateTimeUtc(), &error, maxRecordBytes);
  if (!aside) {
    // Said once; the next change tries again.
    if (!unusableNoted) {
      notes.append(QStringLiteral("The record of model files that loaded (%1) cannot be used (%2) and could not be "
                                  "set aside, so it is not written over: %3")
                       .arg(path, unusable, error));
    }
    unusableNoted = true;
    return false;
  }
  notes.append(QStringLiteral("The record of model files that loaded (%1) was set aside as %2: %3.")
                   .arg(path, QFileInfo(*aside).fileName(), unusable));
  unusable.clear();
  // The old identity belonged to the file just moved away, which no longer stands at this path.
  identity = FileIdentity();
  return true;
}

// Needs the mutex held by the caller. Returns an empty string on success, else the error.
QString TriedModelFiles::save() {
  // What stands there was no record: it is never written over or through.
  if (!unusable.isEmpty() && !setAside()) {
    return QStringLiteral("What stands there is not a record (%1) and could not be set aside.").arg(unusable);
  }
  // Changed by another program since it was read or written: read again (what this run learnt
  // wins), or set aside when it is no record now. Twice at most; then the next change tries again.
  for (int round = 0; round < 3; ++round) {
    // Built anew in each round, since reading the file again may have added entries.
    QList<Fingerprint> files = known.values();
    // Sorted by path, so the same entries are written in the same order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    QJsonArray list;
    for (const Fingerprint& file : files) {
      list.append(QJsonObject{{QStringLiteral("path"), file.path},
                              {QStringLiteral("size"), file.size},
                              {QStringLiteral("modified"), file.modifiedMs}});
    }
    StoreFileWrite write;
    write.expected = identity;
    write.keepChangedAside = false;
    const bool written =
        writeStoreFile(path, json::encode(QJsonDocument(QJsonObject{{QStringLiteral("files"), list}})), write);
    if (!write.keptAside.isEmpty()) {
      notes.append(QStringLiteral("The record of model files that loaded (%1) was set aside as %2: %3.")
                       .arg(path, QFileInfo(write.keptAside).fileName(), write.reason));
    }
    if (written) {
      identity = write.identity;
      return {};
    }
    // Only a file changed by someone else is worth another round; any other failure ends the save
    // here.
    if (write.found != StandingChange::changed) {
      return write.error.isEmpty() ? QStringLiteral("The file could not be written.") : write.error;
    }
    // This also takes the identity of the changed file. If round 0 meets a change, round 1 writes
    // the merged list against that new identity.
    if (!readRecord() && !setAside()) {
      return QStringLiteral("What stands there is not a record (%1) and could not be set aside.").arg(unusable);
    }
  }
  return QStringLiteral("The record keeps changing while it is written.");
}

}  // namespace wendril
