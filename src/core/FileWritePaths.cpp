// The ways a write puts its new bytes in place, one for each kind of file system, and the choice of
// one for each folder. Each way leaves its own leftover after a crash (see `LeftBehind`); the
// store's load takes back exactly those.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/FileIO.h"
#include "core/FileIOInternal.h"
#include "core/LeftoverTakeBack.h"

namespace wendril {

using namespace detail;

namespace {

// Makes a rename or a new name in `folder` last through a power cut; a file system that cannot say
// so is trusted. False when the disk failed to.
bool syncFolder(const QString& folder) {
  Descriptor handle{::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (handle.fd < 0) return true;
  return ::fsync(handle.fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOSYS;
}

// Whether the open file is one a write may go into in place: a file of the user's own, and (with
// `expected`) the very file the caller read or last wrote, unchanged since.
bool ownToWriteInPlace(const struct stat& info, const FileIdentity* expected) {
  if (!isOwnRegularFile(info)) return false;
  if (!expected) return true;
  return expected->kind == FileIdentity::Kind::file && FileStamp::of(info).sameFileAs(expected->stamp());
}

// A rename the file system refuses rather than one failed on the disk (no room, read only): the
// next way down may still land the write.
bool refusedByTheDisk(int code) {
  return code == EEXIST || code == EPERM || code == EACCES || code == ENOTSUP || code == ENOSYS || code == EBUSY ||
         code == EINVAL;
}

// ---- Which way each folder writes ----

struct FolderWay {
  quint64 device = 0;
  WritePath path = WritePath::exchange;
};
std::mutex waysMutex;
QHash<QString, FolderWay> ways;
std::function<void(const QString&)> waysNotes;

void say(const QString& line) {
  std::function<void(const QString&)> notes;
  {
    std::lock_guard lock(waysMutex);
    notes = waysNotes;
  }
  std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(line));
  std::fflush(stderr);
  if (notes) notes(line);
}

QString wayText(WritePath path) {
  switch (path) {
    case WritePath::exchange:
      return QStringLiteral("by swapping the new file with the old");
    case WritePath::replace:
      return QStringLiteral("by renaming the new file over the old: this disk cannot swap two names");
    case WritePath::stepAside:
      return QStringLiteral("by stepping the old file aside first: this disk renames nothing over an existing name");
    case WritePath::inPlace:
      return QStringLiteral("in place: this disk renames nothing");
  }
  return {};
}

// ".wendril-probe." and the six letters or digits mkostemp put in, then ".moved" or nothing.
bool isProbeName(const QString& name) {
  static const QString start = QStringLiteral(".wendril-probe.");
  if (!name.startsWith(start) || name.size() < start.size() + 6) return false;
  for (qsizetype i = start.size(); i < start.size() + 6; ++i) {
    const QChar c = name.at(i);
    if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return false;
  }
  const QStringView rest = QStringView(name).mid(start.size() + 6);
  return rest.isEmpty() || rest == QLatin1String(".moved");
}

// What a probe killed midway left in `folder`: removed while it is still the user's own, empty-made
// scratch file of an earlier run. Anything else of that name (another user's, a link, a second
// name of a file) is left.
void removeProbeLeftovers(const QString& folder) {
  const qint64 runStartNs = thisRunStarted().toMSecsSinceEpoch() * 1000000;
  using Look = int (*)(const char*, struct stat*);
  const Look look = calls().lstat ? calls().lstat : Look(&::lstat);
  const QStringList names =
      QDir(folder).entryList({QStringLiteral(".wendril-probe.*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!isProbeName(name)) continue;
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
    struct stat info {};
    if (look(path.constData(), &info) != 0 || !isOwnRegularFile(info)) continue;
    // Made since this run began: another write's of this run may be probing there now.
    if (qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec >= runStartNs) continue;
    ::unlink(path.constData());
  }
}

// Tries the renames a write may use on two scratch files of the folder's, through the same calls
// the writes make. Nothing when no scratch file can be made there (the write then fails on its own).
std::optional<WritePath> probe(const QString& folder) {
  const QByteArray base = QFile::encodeName(folder + QStringLiteral("/.wendril-probe."));
  QByteArray first = base + "XXXXXX";
  QByteArray second = base + "XXXXXX";
  Descriptor a{::mkostemp(first.data(), O_CLOEXEC)};
  Descriptor b{::mkostemp(second.data(), O_CLOEXEC)};
  const bool madeFirst = a.fd >= 0;
  const bool madeSecond = b.fd >= 0;
  // Closed first: FUSE hides a file removed while open by renaming it, which such a disk refuses.
  for (Descriptor* scratch : {&a, &b}) {
    if (scratch->fd >= 0) ::close(std::exchange(scratch->fd, -1));
  }
  if (!madeFirst || !madeSecond) {
    if (madeFirst) ::unlink(first.constData());
    if (madeSecond) ::unlink(second.constData());
    return std::nullopt;
  }
  const QByteArray free = first + ".moved";
  WritePath found = WritePath::inPlace;
  if (calls().rename(first.constData(), second.constData(), RENAME_EXCHANGE) == 0) {
    found = WritePath::exchange;
  } else if (calls().rename(first.constData(), second.constData(), 0) == 0) {
    found = WritePath::replace;
  } else if (calls().rename(first.constData(), free.constData(), 0) == 0) {
    found = WritePath::stepAside;
  }
  for (const QByteArray& name : {first, second, free}) ::unlink(name.constData());
  return found;
}

// The folder's way, found at its first write (and again when it is on another device now).
WritePath wayFor(const QString& folder) {
  struct stat info {};
  if (::stat(QFile::encodeName(folder).constData(), &info) != 0) return WritePath::exchange;
  {
    std::lock_guard lock(waysMutex);
    const auto known = ways.constFind(folder);
    if (known != ways.constEnd() && known->device == quint64(info.st_dev)) return known->path;
  }
  removeProbeLeftovers(folder);
  const std::optional<WritePath> found = probe(folder);
  if (!found) return WritePath::exchange;
  {
    std::lock_guard lock(waysMutex);
    FolderWay& way = ways[folder];
    // Another write found it meanwhile: said once.
    if (way.device == quint64(info.st_dev) && way.path == *found) return *found;
    way = {quint64(info.st_dev), *found};
  }
  say(QStringLiteral("Saving in %1 %2.").arg(nativePath(folder), wayText(*found)));
  return *found;
}

// A rename the folder's way was found to allow, refused all the same (a probe can be wrong, or the
// disk was swapped): the rest of the run goes the next way down.
void lowerWay(const QString& folder, WritePath to, int code) {
  {
    std::lock_guard lock(waysMutex);
    const auto known = ways.find(folder);
    if (known == ways.end() || known->path >= to) return;
    known->path = to;
  }
  say(QStringLiteral("Saving in %1 %2 from now on: a rename it was found to allow was refused (%3).")
          .arg(nativePath(folder), wayText(to), errnoText(code)));
}

// ---- The ways themselves ----

// One write on its way: the new bytes are on disk in the temporary, closed.
struct Job {
  QString path;
  QString targetFolder;
  QByteArray target;
  QByteArray temporary;
  const QByteArray* data = nullptr;
  const FileIdentity* expected = nullptr;
  bool expectedIsOwn = true;
  // The temporary's, and the written file's once in place.
  struct stat info {};
  bool* notOwn = nullptr;
  bool* leftToAnother = nullptr;
};

struct PathResult {
  enum class Outcome { written, refused, failed };
  Outcome outcome = Outcome::failed;
  // What stays beside the file: nothing once written; the temporary or the old file where a failed
  // step could not be undone.
  LeftBehind left;
  QString error;
  // Refused: the way this write goes next, and whether the folder's way goes down with it (not for
  // what only this write met).
  WritePath next = WritePath::inPlace;
  bool lower = true;
  int code = 0;
};

PathResult placed() {
  PathResult result;
  result.outcome = PathResult::Outcome::written;
  return result;
}

PathResult failure(const QString& error, LeftBehind left = {}) {
  PathResult result;
  result.error = error;
  result.left = std::move(left);
  return result;
}

PathResult failedWith(const Job& job, int code) {
  return failure(QStringLiteral("%1 could not be written: %2.").arg(nativePath(job.path), errnoText(code)));
}

PathResult refusedTo(WritePath next, int code, bool lower = true) {
  PathResult result;
  result.outcome = PathResult::Outcome::refused;
  result.next = next;
  result.code = code;
  result.lower = lower;
  return result;
}

PathResult replacedWhileWritten(const Job& job) {
  return failure(replacedMeanwhile(job.path, job.expected)
                     .value_or(QStringLiteral("%1 was replaced while it was written.").arg(nativePath(job.path))));
}

// The folder was this app's when the write began; stopped since (SIGSTOP, a machine asleep), the
// app may wake to find another app holding it. Looked at again just before each step that makes
// the write visible there. What is left is the instant between that look and the call: no call
// makes a rename or a write depend on another file (the lock) standing unchanged.
std::optional<PathResult> leftMeanwhile(const Job& job) {
  QString why;
  if (!handedOver(job.path, &why)) return std::nullopt;
  if (job.leftToAnother) *job.leftToAnother = true;
  return failure(QStringLiteral("%1 is not written: %2.").arg(nativePath(job.path), why));
}

// Every rename works. Swapped in rather than renamed over: what the swap takes out is looked at
// too, so that anything put there since the last look goes back in place, untouched. A crash
// leaves the temporary, with the new bytes or (just after the swap) the old.
PathResult writeBySwapping(Job& job) {
  if (const auto left = leftMeanwhile(job)) return *left;
  // Without an identity to keep to, a plain rename.
  if (!job.expected) {
    if (calls().rename(job.temporary.constData(), job.target.constData(), 0) == 0) return placed();
    const int code = errno;
    return refusedByTheDisk(code) ? refusedTo(WritePath::stepAside, code) : failedWith(job, code);
  }
  if (calls().rename(job.temporary.constData(), job.target.constData(), RENAME_EXCHANGE) == 0) {
    const FileIdentity replaced = fileIdentity(QFile::decodeName(job.temporary));
    if (replaced.isLink || !replaced.sameFileAs(*job.expected)) {
      calls().rename(job.temporary.constData(), job.target.constData(), RENAME_EXCHANGE);
      struct stat back {};
      const bool swappedBack =
          ::lstat(job.temporary.constData(), &back) == 0 && FileStamp::of(back).sameFileAs(FileStamp::of(job.info));
      PathResult refused = replacedWhileWritten(job);
      // What the swap took out stays under the temporary's name rather than be lost.
      if (!swappedBack) refused.left = {LeftBehind::Kind::temporary, QFile::decodeName(job.temporary)};
      return refused;
    }
    ::unlink(job.temporary.constData());
    return placed();
  }
  const int code = errno;
  if (code != ENOENT) return refusedByTheDisk(code) ? refusedTo(WritePath::replace, code) : failedWith(job, code);
  // Nothing stood there: nothing put there since is written over either.
  if (calls().rename(job.temporary.constData(), job.target.constData(), RENAME_NOREPLACE) == 0) return placed();
  if (errno == EEXIST) return replacedWhileWritten(job);
  if (calls().rename(job.temporary.constData(), job.target.constData(), 0) == 0) return placed();
  const int plain = errno;
  return refusedByTheDisk(plain) ? refusedTo(WritePath::stepAside, plain) : failedWith(job, plain);
}

// Renames work but cannot swap two names (FAT through FUSE): renamed over the file. A crash
// leaves the temporary.
PathResult writeByRenaming(Job& job) {
  if (const auto left = leftMeanwhile(job)) return *left;
  if (calls().rename(job.temporary.constData(), job.target.constData(), 0) == 0) return placed();
  const int code = errno;
  return refusedByTheDisk(code) ? refusedTo(WritePath::stepAside, code) : failedWith(job, code);
}

// What stands at the target where it cannot be renamed over: nothing, a regular file, or refused.
std::optional<PathResult> notARegularFile(Job& job, bool* stands) {
  struct stat standing {};
  *stands = ::lstat(job.target.constData(), &standing) == 0;
  if (!*stands && errno != ENOENT) return failedWith(job, errno);
  if (*stands && !S_ISREG(standing.st_mode)) {
    if (job.notOwn) *job.notOwn = true;
    return failure(QStringLiteral("%1 is not written over: it is %2, and it cannot be renamed.")
                       .arg(nativePath(job.path), kindOf(standing.st_mode)));
  }
  return std::nullopt;
}

// Renames work only to a free name (some FUSE file systems): the old file steps aside to
// "<temporary>.old" first, and back when the new one cannot take its place or it is not what the
// caller expected there. A crash between the two renames leaves the `.old` and the temporary, and
// no file.
PathResult writeBySteppingAside(Job& job) {
  bool stands = false;
  if (auto refused = notARegularFile(job, &stands)) return *refused;
  if (const auto left = leftMeanwhile(job)) return *left;
  if (!stands) {
    if (calls().rename(job.temporary.constData(), job.target.constData(), 0) == 0) return placed();
    const int code = errno;
    return refusedByTheDisk(code) ? refusedTo(WritePath::inPlace, code) : failedWith(job, code);
  }
  const QByteArray old = job.temporary + ".old";
  struct stat taken {};
  // Something took the old file's name meanwhile: this write alone goes in place.
  if (::lstat(old.constData(), &taken) == 0) return refusedTo(WritePath::inPlace, EEXIST, false);
  if (calls().rename(job.target.constData(), old.constData(), 0) != 0) {
    const int code = errno;
    if (code == ENOENT) return refusedTo(WritePath::inPlace, code, false);
    return refusedByTheDisk(code) ? refusedTo(WritePath::inPlace, code) : failedWith(job, code);
  }
  const LeftBehind oldLeft{LeftBehind::Kind::old, QFile::decodeName(old)};
  if (job.expected && !fileIdentity(QFile::decodeName(old)).sameFileAs(*job.expected)) {
    if (calls().rename(old.constData(), job.target.constData(), RENAME_NOREPLACE) != 0 &&
        calls().rename(old.constData(), job.target.constData(), 0) != 0) {
      return failure(QStringLiteral("%1 was replaced while it was written; what stood there is kept as %2.")
                         .arg(nativePath(job.path), oldLeft.path),
                     oldLeft);
    }
    return failure(QStringLiteral("%1 was replaced while it was written.").arg(nativePath(job.path)));
  }
  if (calls().rename(job.temporary.constData(), job.target.constData(), 0) != 0) {
    const int again = errno;
    PathResult failed = failedWith(job, again);
    if (calls().rename(old.constData(), job.target.constData(), 0) != 0) failed.left = oldLeft;
    return failed;
  }
  syncFolder(job.targetFolder);
  ::unlink(old.constData());
  return placed();
}

// No rename at all: the bytes go into the file the caller last wrote, checked on the open
// descriptor (a hard link or a FIFO put there since is not written or waited for), or into a new
// file made with O_EXCL where nothing stands. Never anything else: `notOwn` tells the store's
// write. The temporary stays until the bytes are on disk: a crash leaves it beside the file cut
// short.
PathResult writeInPlace(Job& job) {
  bool stands = false;
  if (auto refused = notARegularFile(job, &stands)) return *refused;
  if (const auto left = leftMeanwhile(job)) return *left;
  const QString path = nativePath(job.path);
  Descriptor file{::open(job.target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  bool created = false;
  if (file.fd < 0 && errno == ENOENT) {
    file.fd = ::open(job.target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);
    created = file.fd >= 0;
  }
  if (file.fd < 0) {
    const int code = errno;
    if (code == ELOOP || code == ENXIO || code == EISDIR || code == EEXIST || code == ENOENT) {
      if (job.notOwn) *job.notOwn = true;
      return failure(QStringLiteral("%1 is not written in place: what stands there now is not the file Wendril "
                                    "last wrote (%2).")
                         .arg(path, errnoText(code)));
    }
    return failedWith(job, code);
  }
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0) return failedWith(job, errno);
  if (!created && !ownToWriteInPlace(opened, job.expectedIsOwn ? job.expected : nullptr)) {
    if (job.notOwn) *job.notOwn = true;
    const QString what = !S_ISREG(opened.st_mode) ? kindOf(opened.st_mode)
                         : opened.st_nlink > 1   ? QStringLiteral("a file with %1 names").arg(qulonglong(opened.st_nlink))
                                                 : QStringLiteral("not the file Wendril last wrote there");
    return failure(QStringLiteral("%1 is not written in place: it is %2.").arg(path, what));
  }
  if (!job.expectedIsOwn && !created) {
    if (job.notOwn) *job.notOwn = true;
    return failure(
        QStringLiteral("%1 is not written in place: it is not the file Wendril last wrote there.").arg(path));
  }
  // Made an instant ago, empty: nothing of anyone's.
  const auto removeMade = [&job, &opened, created] {
    struct stat now {};
    if (created && ::lstat(job.target.constData(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino) {
      ::unlink(job.target.constData());
    }
  };
  if (created) {
    if (const std::optional<QString> open = closeFileToOthers(file.fd, job.targetFolder)) {
      removeMade();
      return failure(QStringLiteral("%1 is not written: %2.").arg(path, *open));
    }
  }
  // The new bytes stand whole in the temporary, synced: its name is made to last as well before the
  // file is cut short, so that a power cut in between loses at most this write.
  if (!syncFolder(job.targetFolder)) {
    const int code = errno;
    removeMade();
    return failedWith(job, code);
  }
  // The last look before the bytes reach the file.
  if (const auto left = leftMeanwhile(job)) {
    removeMade();
    return *left;
  }
  if (::ftruncate(file.fd, 0) != 0 || !writeAll(file.fd, *job.data) || !syncToDisk(file.fd) ||
      ::fstat(file.fd, &job.info) != 0) {
    const int lost = errno;
    return failure(QStringLiteral("%1 could not be written in place (%2); its new content is kept as %3.")
                       .arg(path, errnoText(lost), QFile::decodeName(job.temporary)),
                   {LeftBehind::Kind::temporary, QFile::decodeName(job.temporary)});
  }
  if (created) syncFolder(job.targetFolder);
  ::unlink(job.temporary.constData());
  return placed();
}

PathResult writeBy(WritePath way, Job& job) {
  switch (way) {
    case WritePath::exchange:
      return writeBySwapping(job);
    case WritePath::replace:
      return writeByRenaming(job);
    case WritePath::stepAside:
      return writeBySteppingAside(job);
    case WritePath::inPlace:
      return writeInPlace(job);
  }
  return writeInPlace(job);
}

}  // namespace

WritePath writePathOf(const QString& folder) { return wayFor(folder); }

void clearWritePathsForTesting() {
  std::lock_guard lock(waysMutex);
  ways.clear();
}

void setWritePathNotesForTesting(std::function<void(const QString& line)> notes) {
  std::lock_guard lock(waysMutex);
  waysNotes = std::move(notes);
}

LeftBehind::Kind leftBehindKind(const QString& fileName, const QString& name) {
  // ".<name>." and the six letters or digits mkostemp put in, then ".old" or nothing.
  const qsizetype start = fileName.size() + 2;
  if (!name.startsWith(QLatin1Char('.')) || !name.mid(1).startsWith(fileName) || name.size() < start + 6 ||
      name.at(start - 1) != QLatin1Char('.')) {
    return LeftBehind::Kind::nothing;
  }
  for (qsizetype i = start; i < start + 6; ++i) {
    const QChar c = name.at(i);
    if (c.unicode() > 0x7f || !c.isLetterOrNumber()) return LeftBehind::Kind::nothing;
  }
  const QStringView rest = QStringView(name).mid(start + 6);
  if (rest.isEmpty()) return LeftBehind::Kind::temporary;
  return rest == QLatin1String(".old") ? LeftBehind::Kind::old : LeftBehind::Kind::nothing;
}

namespace detail {

bool writeFile(const QString& path, const QByteArray& data, QString* error, const FileIdentity* expected,
               FileIdentity* written, bool expectedIsOwn, bool* notOwn, bool* leftToAnother) {
  if (notOwn) *notOwn = false;
  if (leftToAnother) *leftToAnother = false;
  if (const std::optional<QString> refusal = linkWriteRefusal(path)) {
    if (error) *error = *refusal;
    return false;
  }
  const QString folder = QFileInfo(path).absolutePath();
  if (!makeMissingFolders(folder)) {
    if (error) *error = QStringLiteral("Could not create the folder %1.").arg(folder);
    return false;
  }
  // Through a link to a file of the user's, the file is replaced and the link kept.
  const bool isLink = QFileInfo(path).isSymLink();
  QString target = path;
  if (isLink) {
    target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) {
      if (error) *error = QStringLiteral("%1 is a link that no longer leads to a file.").arg(nativePath(path));
      return false;
    }
  }
  Job job;
  job.path = path;
  job.targetFolder = QFileInfo(target).absolutePath();
  job.target = QFile::encodeName(target);
  job.data = &data;
  job.expected = expected;
  job.expectedIsOwn = expectedIsOwn;
  job.notOwn = notOwn;
  job.leftToAnother = leftToAnother;
  // Looked at before anything is made there: a folder another app holds gets no scratch file either.
  if (const auto left = leftMeanwhile(job)) {
    if (error) *error = left->error;
    return false;
  }
  WritePath way = wayFor(job.targetFolder);
  job.temporary = QFile::encodeName(job.targetFolder + QStringLiteral("/.") + QFileInfo(target).fileName()) + ".XXXXXX";
  // Made for the owner alone before any byte is written.
  Descriptor file{::mkostemp(job.temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) {
    if (error) {
      *error = QStringLiteral("%1 could not be written: no file can be made in %2 (%3).")
                   .arg(nativePath(path), nativePath(job.targetFolder), errnoText(errno));
    }
    return false;
  }
  const auto fail = [&](const PathResult& result) {
    if (result.left.kind != LeftBehind::Kind::temporary) ::unlink(job.temporary.constData());
    if (error) *error = result.error;
    return false;
  };
  if (const std::optional<QString> open = closeFileToOthers(file.fd, job.targetFolder)) {
    return fail(failure(QStringLiteral("%1 is not written: %2.").arg(nativePath(path), *open)));
  }
  // A failed write (no space left) leaves the previous file as it was.
  if (!writeAll(file.fd, data) || !syncToDisk(file.fd) || ::fstat(file.fd, &job.info) != 0) {
    return fail(failedWith(job, errno));
  }
  const int descriptor = std::exchange(file.fd, -1);
  if (::close(descriptor) != 0 && errno != EINTR) return fail(failedWith(job, errno));
  // As late as can be: what the caller read may have been changed or replaced meanwhile.
  if (const std::optional<QString> refusal = replacedMeanwhile(path, expected)) return fail(failure(*refusal));
  PathResult result = writeBy(way, job);
  // Said once, as the way this write found to work.
  std::optional<std::pair<WritePath, int>> lowered;
  while (result.outcome == PathResult::Outcome::refused) {
    if (result.lower) lowered = {result.next, lowered ? lowered->second : result.code};
    way = result.next;
    result = writeBy(way, job);
  }
  if (lowered) lowerWay(job.targetFolder, lowered->first, lowered->second);
  if (result.outcome == PathResult::Outcome::failed) return fail(result);
  if (way != WritePath::inPlace) syncFolder(job.targetFolder);
  // FAT through FUSE stamps a file with the time it was renamed into place: the identity the next
  // write compares with is what stands there now, taken only while it is still this write's file.
  struct stat placedInfo {};
  if (::lstat(job.target.constData(), &placedInfo) == 0 && S_ISREG(placedInfo.st_mode) &&
      placedInfo.st_dev == job.info.st_dev && placedInfo.st_ino == job.info.st_ino &&
      placedInfo.st_size == job.info.st_size) {
    job.info = placedInfo;
  }
  if (written) *written = identityFrom(isLink, job.info);
  return true;
}

}  // namespace detail

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, const FileIdentity* expected,
                         FileIdentity* written) {
  if (handedOver(path, error)) return false;
  return writeFile(path, data, error, expected, written, true, nullptr);
}

}  // namespace wendril
