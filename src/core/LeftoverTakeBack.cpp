#include "core/LeftoverTakeBack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "core/FileIO.h"

namespace wendril {

namespace {

// The app's own leftovers of writes to `path`, newest first: files of the user's own, named as a
// write names what it leaves.
struct Leftover {
  QString path;
  LeftBehind::Kind kind = LeftBehind::Kind::nothing;
  qint64 modifiedNs = 0;
};
std::vector<Leftover> leftoversOf(const QString& path) {
  const QFileInfo store(path);
  std::vector<Leftover> found;
  const QDir folder = store.dir();
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const LeftBehind::Kind kind = leftBehindKind(store.fileName(), name);
    if (kind == LeftBehind::Kind::nothing) continue;
    const QString leftover = folder.filePath(name);
    struct stat info {};
    if (::lstat(QFile::encodeName(leftover).constData(), &info) != 0 || !isOwnRegularFile(info)) continue;
    found.push_back({leftover, kind, FileStamp::of(info).modifiedNs});
  }
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) { return a.modifiedNs > b.modifiedNs; });
  return found;
}

// Whether a complete leftover takes the store file's place, by what the way that left it leaves
// after a crash. Any way's temporary holds the new bytes until they are in place (or, just after a
// swap, the old ones): it replaces a file missing, empty or incomplete, and a whole file it only
// continues (a write in place cut short at a point where the file still reads whole). The old
// file a step aside left replaces only a file missing, empty or incomplete: the new one stands
// whole beside it otherwise.
bool takesThePlace(const Leftover& leftover, const QByteArray& bytes, const StoreFileRead& standing, bool whole) {
  if (!whole) return true;
  return leftover.kind == LeftBehind::Kind::temporary && bytes.size() > standing.bytes.size() &&
         bytes.startsWith(standing.bytes);
}

const QDateTime runStarted = QDateTime::currentDateTimeUtc();

}  // namespace

LeftoverTakeBack takeBackLeftover(const QString& path, qint64 maxBytes,
                                  const std::function<bool(const QByteArray&)>& complete, const QDateTime& time) {
  LeftoverTakeBack result;
  const std::vector<Leftover> leftovers = leftoversOf(path);
  if (leftovers.empty()) return result;
  const StoreFileRead standing = readStoreFile(path, maxBytes);
  // Only the store's own file, empty or cut short, is replaced; anything else is the store's to deal with.
  if (standing.status == StoreFileRead::Status::unreadable || standing.isLink) return result;
  // A file that reads whole may still be the start of a write cut short in place (settings read
  // whole at any line): only the rest of that very write replaces it then.
  const bool whole =
      standing.status == StoreFileRead::Status::read && !standing.bytes.isEmpty() && complete(standing.bytes);
  for (const Leftover& leftover : leftovers) {
    const StoreFileRead read = readStoreFile(leftover.path, maxBytes);
    if (read.status != StoreFileRead::Status::read || read.bytes.isEmpty() || !complete(read.bytes)) continue;
    if (!takesThePlace(leftover, read.bytes, standing, whole)) continue;
    if (standing.status == StoreFileRead::Status::read && !standing.bytes.isEmpty()) {
      const QString aside = freeCopyPathBeside(path, QStringLiteral("damaged"), time);
      if (!writeFileAtomically(aside, standing.bytes, &result.error)) return result;
      result.keptAside = aside;
    }
    if (!writeFileAtomically(path, read.bytes, &result.error, &standing.identity)) return result;
    ::unlink(QFile::encodeName(leftover.path).constData());
    result.takenFrom = leftover.path;
    return result;
  }
  return result;
}

int removeLeftoverTemporaries(const QString& path, const QDateTime& startedAt) {
  const qint64 before = startedAt.toMSecsSinceEpoch() * 1000000;
  int removed = 0;
  // A store that is a link to a file of the user's is written beside that file: its leftovers are
  // there.
  QStringList places{path};
  if (const QFileInfo store(path); store.isSymLink()) {
    const QString target = store.canonicalFilePath();
    if (!target.isEmpty() && fileIdentity(path).kind == FileIdentity::Kind::file) places.append(target);
  }
  for (const QString& place : places) {
    for (const Leftover& leftover : leftoversOf(place)) {
      if (leftover.modifiedNs < before && ::unlink(QFile::encodeName(leftover.path).constData()) == 0) ++removed;
    }
  }
  return removed;
}

QDateTime thisRunStarted() { return runStarted; }

QStringList takeBackAtLoad(const QString& path, const QString& what, qint64 maxBytes,
                           const std::function<bool(const QByteArray&)>& complete, const QDateTime& time) {
  QStringList lines;
  const LeftoverTakeBack back = takeBackLeftover(path, maxBytes, complete, time);
  if (!back.takenFrom.isEmpty()) {
    lines.append(
        QStringLiteral("%1 was missing or cut short by a write that did not finish; it was taken back from %2%3.")
            .arg(what, QFileInfo(back.takenFrom).fileName(),
                 back.keptAside.isEmpty() ? QString()
                                          : QStringLiteral(", and what stood there is kept as %1")
                                                .arg(QFileInfo(back.keptAside).fileName())));
  } else if (!back.error.isEmpty()) {
    lines.append(
        QStringLiteral("%1 could not be taken back from what a write left beside it: %2").arg(what, back.error));
  }
  if (const int removed = removeLeftoverTemporaries(path, thisRunStarted()); removed > 0) {
    lines.append(QStringLiteral("Removed %1 leftover temporary files of %2 from earlier runs.")
                     .arg(removed)
                     .arg(what.isEmpty() ? what : what.at(0).toLower() + what.mid(1)));
  }
  return lines;
}

}  // namespace wendril
