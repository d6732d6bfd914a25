// A store's write: what it finds at its path instead of its own file goes aside first, then the
// bytes go in by the folder's way of writing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/FileIO.h"
#include "core/FileIOInternal.h"

namespace wendril {

using namespace detail;

namespace {

// A rename refused by the file system rather than failed on the disk (no room, read only).
bool renameRefused(int code) {
  return code == EEXIST || code == EPERM || code == EACCES || code == ENOTSUP || code == ENOSYS || code == EBUSY ||
         code == EINVAL || code == EXDEV;
}

// Where no rename works, what stands at `path` still leaves the store's place: a link is made
// again under `to` (what it leads to untouched) and its name removed, a FIFO made again there, a
// file of the user's kept as a copy of its bytes, a socket or device only removed (said in the
// returned note). Only what was looked at is removed. The note, or nothing with `error`.
std::optional<QString> keepAsideWithoutRename(const QString& path, const QString& to, QString* error,
                                              qint64 maxCopyBytes) {
  const QByteArray name = QFile::encodeName(path);
  const QByteArray aside = QFile::encodeName(to);
  struct stat seen {};
  if (::lstat(name.constData(), &seen) != 0) {
    *error = errnoText(errno);
    return std::nullopt;
  }
  QString note;
  QByteArray linkTarget;
  if (S_ISLNK(seen.st_mode)) {
    std::vector<char> buffer(size_t(std::max<off_t>(seen.st_size, 255)) + 1);
    const ssize_t got = ::readlink(name.constData(), buffer.data(), buffer.size());
    if (got < 0 || size_t(got) >= buffer.size()) {
      *error = got < 0 ? errnoText(errno) : QStringLiteral("the link changed while it was read");
      return std::nullopt;
    }
    linkTarget = QByteArray(buffer.data(), got);
    if (::symlink(linkTarget.constData(), aside.constData()) != 0) {
      *error = QStringLiteral("no rename works here, and the link could not be made again as %1 (%2)")
                   .arg(nativePath(to), errnoText(errno));
      return std::nullopt;
    }
  } else if (S_ISFIFO(seen.st_mode)) {
    if (::mkfifo(aside.constData(), seen.st_mode & 0700) != 0) {
      *error = QStringLiteral("no rename works here, and the FIFO could not be made again as %1 (%2)")
                   .arg(nativePath(to), errnoText(errno));
      return std::nullopt;
    }
  } else if (S_ISREG(seen.st_mode)) {
    if (!keepCopyOf(path, to, error, maxCopyBytes)) return std::nullopt;
  } else if (S_ISSOCK(seen.st_mode) || S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)) {
    note = QStringLiteral("%1 stood there and, as no rename works here, was removed").arg(kindOf(seen.st_mode));
  } else {
    *error = QStringLiteral("it is %1, and no rename works here").arg(kindOf(seen.st_mode));
    return std::nullopt;
  }
  // Removed only while it is still what was looked at (and made again aside).
  struct stat now {};
  bool same = ::lstat(name.constData(), &now) == 0 && (now.st_mode & S_IFMT) == (seen.st_mode & S_IFMT) &&
              now.st_dev == seen.st_dev;
  if (same && S_ISLNK(now.st_mode)) {
    std::vector<char> buffer(size_t(linkTarget.size()) + 2);
    const ssize_t got = ::readlink(name.constData(), buffer.data(), buffer.size());
    same = got == linkTarget.size() && std::memcmp(buffer.data(), linkTarget.constData(), size_t(got)) == 0;
  } else if (same && S_ISREG(now.st_mode)) {
    same = FileStamp::of(now).sameFileAs(FileStamp::of(seen));
  }
  if (!same || ::unlink(name.constData()) != 0) {
    const int code = same ? errno : EAGAIN;
    ::unlink(aside.constData());
    *error = same ? QStringLiteral("no rename works here, and it could not be removed (%1)").arg(errnoText(code))
                  : QStringLiteral("it changed while it was kept aside");
    return std::nullopt;
  }
  if (!S_ISLNK(seen.st_mode)) restrictToOwner(to);
  return note;
}

// Moved by a rename, or the way no rename needs; `why` says why neither worked.
bool moveOrKeepAside(const QString& path, const QString& to, QString* why, QString* note, qint64 maxCopyBytes) {
  if (calls().rename(QFile::encodeName(path).constData(), QFile::encodeName(to).constData(), 0) == 0) {
    // Kept for the user alone, like every copy the app keeps; a link and what is not theirs are left.
    restrictToOwner(to);
    return true;
  }
  const int code = errno;
  if (!renameRefused(code)) {
    *why = errnoText(code);
    return false;
  }
  const std::optional<QString> said = keepAsideWithoutRename(path, to, why, maxCopyBytes);
  if (!said) return false;
  if (note) *note = *said;
  return true;
}

}  // namespace

bool moveAsideTo(const QString& path, const QString& to, QString* error, QString* note, qint64 maxCopyBytes) {
  QString why;
  if (moveOrKeepAside(path, to, &why, note, maxCopyBytes)) return true;
  if (error) *error = QStringLiteral("%1 could not be moved aside: %2").arg(nativePath(path), why);
  return false;
}

bool writeStoreFile(const QString& path, const QByteArray& data, StoreFileWrite& write) {
  write.written = false;
  write.found = StandingChange::none;
  write.keptAside.clear();
  write.reason.clear();
  write.error.clear();
  if (handedOver(path, &write.error)) return false;
  const QDateTime time = write.time.isValid() ? write.time : QDateTime::currentDateTimeUtc();
  const auto failed = [&path, &write](const QString& error) {
    write.error = error;
    // Refused because the folder became another app's meanwhile: nothing wrong with it.
    if (!handedOver(path, nullptr)) reportUnwritableStore(path, error);
    return false;
  };
  FileIdentity expected = write.expected;
  // Where what stands at the path goes: beside it, or in the aside folder.
  const auto asidePath = [&path, &write, &time](const QString& tag, QString* error) {
    if (!write.asideFolder.isEmpty()) {
      if (!makePrivateFolder(write.asideFolder, error)) return QString();
      const QString to = write.asideFolder + QLatin1Char('/') + QFileInfo(path).fileName();
      return QFileInfo::exists(to) || QFileInfo(to).isSymLink() ? freeCopyPathBeside(to, tag, time) : to;
    }
    // The name's last dot is the suffix: one more, and the suffix is the tag's.
    if (write.keepSuffix) return freeCopyPathBeside(path, tag, time);
    QString to = freeCopyPathBeside(path + QLatin1Char('.'), tag, time);
    if (to.endsWith(QLatin1Char('.'))) to.chop(1);
    return to;
  };
  // Moved as it is, nothing behind a link touched, or kept as a second name or a copy of its bytes.
  const auto putAside = [&path, &write](bool move, const QString& to, QString* error) {
    if (!move) return keepCopyOf(path, to, error, write.maxCopyBytes);
    if (handedOver(path, error)) return false;
    QString note;
    if (!moveOrKeepAside(path, to, error, &note, write.maxCopyBytes)) return false;
    if (!note.isEmpty()) write.reason += (write.reason.isEmpty() ? QString() : QStringLiteral("; ")) + note;
    return true;
  };
  if (write.keepAside != StoreFileWrite::Aside::none) {
    const FileIdentity now = fileIdentity(path);
    if (now.kind != FileIdentity::Kind::missing || now.isLink) {
      const bool move = write.keepAside == StoreFileWrite::Aside::move;
      QString error;
      const QString to = asidePath(write.tag, &error);
      if (to.isEmpty() || !putAside(move, to, &error)) {
        return failed(QStringLiteral("%1 must be kept as it is before it is written over, because %2, but it could "
                                     "not be kept aside: %3")
                          .arg(QDir::toNativeSeparators(path), write.asideReason, error));
      }
      write.keptAside = to;
      expected = move ? FileIdentity() : now;
    }
    write.keepAside = StoreFileWrite::Aside::none;
  }
  bool changedCopyKept = false;
  // `expected` is what the store read or last wrote: a file it may write into where nothing can be
  // renamed. A changed file kept aside as a copy may only be replaced.
  bool expectedIsOwn = true;
  // Another program may change it again between the look and the write: a few rounds, then the
  // write waits for the store's next one.
  for (int round = 0; round < 3; ++round) {
    const FileIdentity now = fileIdentity(path);
    const StandingChange change = standingChange(expected, now);
    if (change != StandingChange::none) {
      if (change == StandingChange::changed && !write.keepChangedAside) {
        write.found = change;
        write.reason = describeStandingChange(change, path, now);
        write.error = QStringLiteral("%1 must be read again: %2.").arg(QDir::toNativeSeparators(path), write.reason);
        return false;
      }
      // One copy of a hand edit a write: changed again meanwhile, it waits for the next write.
      if (change == StandingChange::changed && changedCopyKept) {
        write.error = QStringLiteral(
                          "%1 was changed again by another program while it was written; it is written "
                          "again shortly or with the next change.")
                          .arg(QDir::toNativeSeparators(path));
        return false;
      }
      // The first thing found is the one the store's log names: later rounds only meet a race.
      if (write.keptAside.isEmpty()) {
        write.found = change;
        write.reason = describeStandingChange(change, path, now);
      }
      QString error;
      const QString to = asidePath(change == StandingChange::changed ? write.changedTag : write.tag, &error);
      const bool kept = !to.isEmpty() && putAside(change != StandingChange::changed, to, &error);
      // A second name for a changed file's bytes: the write below then replaces only the path's.
      if (change == StandingChange::changed) changedCopyKept = kept;
      if (!kept) {
        return failed(QStringLiteral("%1 is not written over, because %2, and it could not be kept aside: %3")
                          .arg(QDir::toNativeSeparators(path), describeStandingChange(change, path, now), error));
      }
      if (write.keptAside.isEmpty()) write.keptAside = to;
      expected = change == StandingChange::changed ? now : FileIdentity();
      expectedIsOwn = change != StandingChange::changed;
    } else {
      expected = now;
    }
    QString error;
    bool notOwn = false;
    bool left = false;
    if (writeFile(path, data, &error, &expected, &write.identity, expectedIsOwn, &notOwn, &left)) {
      write.written = true;
      return true;
    }
    // Not a store that cannot be written: the folder is another app's now.
    if (left) {
      write.error = error;
      return false;
    }
    if (notOwn) {
      // No rename works, and what stands there is no file to write into (another name of a
      // user's file among them): its bytes are kept, its name removed, and the store made anew.
      const FileIdentity standing = fileIdentity(path);
      if (standing.kind == FileIdentity::Kind::file && !standing.isLink) {
        if (!changedCopyKept || !standing.sameFileAs(expected)) {
          QString copyError;
          const QString to = asidePath(write.changedTag, &copyError);
          if (to.isEmpty() || !keepCopyOf(path, to, &copyError, write.maxCopyBytes)) {
            return failed(QStringLiteral("%1 is not written over, because %2, and it could not be kept aside: %3")
                              .arg(QDir::toNativeSeparators(path), error, copyError));
          }
          if (write.keptAside.isEmpty()) {
            write.keptAside = to;
            write.found = StandingChange::changed;
            write.reason = describeStandingChange(StandingChange::changed, path, standing);
          }
          changedCopyKept = true;
        }
        if (handedOver(path, &write.error)) return false;
        struct stat info {};
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &info) == 0 && FileStamp::of(info).sameFileAs(standing.stamp()) &&
            ::unlink(name.constData()) != 0) {
          return failed(QStringLiteral("%1 is not written over, because %2, and it could not be removed: %3")
                            .arg(QDir::toNativeSeparators(path), error, errnoText(errno)));
        }
        expected = FileIdentity();
        expectedIsOwn = true;
      }
      write.error = error;
      continue;
    }
    // Refused for what stands there now: looked at again. Any other failure stands.
    if (standingChange(expected, fileIdentity(path)) == StandingChange::none) {
      return failed(error.isEmpty() ? QStringLiteral("The file could not be written.") : error);
    }
    write.error = error;
  }
  return false;
}

}  // namespace wendril
