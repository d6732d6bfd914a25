#include "core/FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace wendril {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates what is missing of `path`, each new folder for the owner alone; existing folders
// keep their modes.
bool makeMissingFolders(const QString& path) {
  QStringList missing;
  QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (!QFileInfo(folder).exists()) {
    missing.prepend(folder);
    const QString up = QFileInfo(folder).absolutePath();
    if (up == folder) break;
    folder = up;
  }
  for (const QString& create : missing) {
    // Another writer may have made it in the meantime.
    if (!QDir().mkdir(create, ownerOnlyFolder) && !QFileInfo(create).isDir()) return false;
  }
  return QFileInfo(path).isDir();
}

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

int systemRename(const char* from, const char* to, unsigned int flags) {
  return flags ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) : ::rename(from, to);
}

const FileSystemCalls systemCalls{systemRename, ::fchmod, ::chmod};
std::atomic<const FileSystemCalls*> standInCalls{nullptr};

const FileSystemCalls& calls() {
  const FileSystemCalls* standIn = standInCalls.load();
  return standIn ? *standIn : systemCalls;
}

// Nobody but the user can reach into it: a file in it is the user's alone whatever its own mode.
bool closedToOthers(const QString& folder) {
  struct stat info {};
  return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && !(info.st_mode & (S_IRWXG | S_IRWXO));
}

// Closes the open file to others; why it cannot be, or nothing.
std::optional<QString> closeFileToOthers(int fd, const QString& folder) {
  if (calls().fchmod(fd, S_IRUSR | S_IWUSR) == 0) return std::nullopt;
  const int code = errno;
  // A file system without modes shows one for all its files: private if it shows no one else.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !(info.st_mode & (S_IRWXG | S_IRWXO))) return std::nullopt;
  if (closedToOthers(folder)) return std::nullopt;
  return QStringLiteral("the file could not be closed to others (%1), and others can open the folder %2")
      .arg(errnoText(code), QDir::toNativeSeparators(folder));
}

bool writeAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += wrote;
  }
  return true;
}

// Reaches the disk before it replaces anything; a file system that cannot say so is trusted.
bool syncToDisk(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOSYS; }

// What the write finds at `path` just before it replaces it, when that is not what the caller
// read or last wrote there.
std::optional<QString> replacedMeanwhile(const QString& path, const FileIdentity* expected) {
  if (!expected) return std::nullopt;
  const FileIdentity now = fileIdentity(path);
  if (now.kind == FileIdentity::Kind::missing || now.sameFileAs(*expected)) return std::nullopt;
  return QStringLiteral("%1 is not written over: %2.")
      .arg(QDir::toNativeSeparators(path), describeStandingChange(standingChange(*expected, now), path, now));
}

// Closes a descriptor when it goes.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A group that can write to a folder of the user's, and whether anyone but the user is in it.
struct WritingGroup {
  QString name;
  bool othersInIt = true;
};

// Who is in group `gid`: its listed members and every account whose primary group it is. A group
// the system does not know is counted as shared.
WritingGroup writingGroup(gid_t gid) {
  WritingGroup group{QString::number(gid)};
  std::vector<char> buffer(4096);
  struct passwd userEntry {};
  struct passwd* user = nullptr;
  while (::getpwuid_r(::geteuid(), &userEntry, buffer.data(), buffer.size(), &user) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  const QByteArray userName = user ? QByteArray(user->pw_name) : QByteArray();
  std::vector<char> groupBuffer(4096);
  struct group groupEntry {};
  struct group* found = nullptr;
  while (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE) {
    groupBuffer.resize(groupBuffer.size() * 2);
  }
  if (!found) return group;
  group.name = QString::fromLocal8Bit(found->gr_name);
  for (char** member = found->gr_mem; member && *member; ++member) {
    if (userName.isEmpty() || userName != *member) return group;
  }
  // Accounts whose primary group it is are not listed as its members.
  bool othersPrimary = false;
  ::setpwent();
  for (;;) {
    struct passwd entry {};
    struct passwd* account = nullptr;
    const int status = ::getpwent_r(&entry, buffer.data(), buffer.size(), &account);
    if (status == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Accounts that cannot be listed may share it.
    if (status != 0 || !account) {
      othersPrimary = status != 0 && status != ENOENT;
      break;
    }
    if (account->pw_gid == gid && account->pw_uid != ::geteuid()) {
      othersPrimary = true;
      break;
    }
  }
  ::endpwent();
  group.othersInIt = othersPrimary;
  return group;
}

// Why a symbolic link at `path` must not be written through: it leads to something that is not a
// regular file of the user's. Nothing when `path` is no link, or a link to such a file.
std::optional<QString> linkWriteRefusal(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  const QString target = QFile::symLinkTarget(path);
  if (::stat(name.constData(), &info) != 0) {
    return QStringLiteral("%1 is a link to %2, which is not there; it is not written through.")
        .arg(nativePath(path), target);
  }
  if (!S_ISREG(info.st_mode)) {
    return QStringLiteral("%1 is a link to %2, which is %3; it is not written through.")
        .arg(nativePath(path), target, kindOf(info.st_mode));
  }
  if (info.st_uid != ::geteuid()) {
    return QStringLiteral("%1 is a link to %2, a file of another user; it is not written through.")
        .arg(nativePath(path), target);
  }
  return std::nullopt;
}

FileIdentity identityFrom(bool isLink, const struct stat& info) {
  FileIdentity identity;
  identity.isLink = isLink;
  // Behind a link only a file of the user's is a store; a plain file is whoever's it is.
  identity.kind = S_ISREG(info.st_mode) && (!isLink || info.st_uid == ::geteuid()) ? FileIdentity::Kind::file
                                                                                   : FileIdentity::Kind::other;
  identity.device = quint64(info.st_dev);
  identity.inode = quint64(info.st_ino);
  identity.size = qint64(info.st_size);
  identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  identity.links = quint64(info.st_nlink);
  return identity;
}

// Opens a store file as the readers need it: never blocking, never a device, checked on the
// descriptor. Sets `result`'s status to unreadable (with the reason) or leaves it missing when it
// gives no descriptor; `info` then describes the open file.
template <typename Result>
std::optional<Descriptor> openStoreFile(const QString& path, qint64 maxBytes, Result& result, struct stat& info) {
  const QByteArray name = QFile::encodeName(path);
  if (::lstat(name.constData(), &info) != 0) {
    // Nothing stands there: a missing file, or a file where a folder on its way should be.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    result.status = StoreFileRead::Status::unreadable;
    result.reason = errnoText(errno);
    return std::nullopt;
  }
  result.status = StoreFileRead::Status::unreadable;
  result.isLink = S_ISLNK(info.st_mode);
  result.identity = identityFrom(result.isLink, info);
  // Looked at before it is opened, so that no device is ever opened; checked again on the
  // descriptor, since the path may have changed in between.
  if (::stat(name.constData(), &info) != 0) {
    result.identity.kind = FileIdentity::Kind::other;
    result.reason = result.isLink
                        ? QStringLiteral("it is a link to %1, which is not there").arg(QFile::symLinkTarget(path))
                        : errnoText(errno);
    return std::nullopt;
  }
  const auto refuse = [&result, &path, maxBytes](const struct stat& found) {
    result.identity = identityFrom(result.isLink, found);
    if (!S_ISREG(found.st_mode)) {
      result.reason = QStringLiteral("it is %1").arg(kindOf(found.st_mode));
      return true;
    }
    // Behind a link may stand anyone's file; only one of the user's own is their store.
    if (result.isLink && found.st_uid != ::geteuid()) {
      result.reason = QStringLiteral("it is a link to %1, a file of another user (user id %2)")
                          .arg(QFile::symLinkTarget(path))
                          .arg(found.st_uid);
      return true;
    }
    if (found.st_size > maxBytes) {
      result.reason = QStringLiteral("it holds %1 bytes, more than the %2 any file of it ever holds")
                          .arg(qint64(found.st_size))
                          .arg(maxBytes);
      return true;
    }
    return false;
  };
  if (refuse(info)) return std::nullopt;
  Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    result.reason = errnoText(errno);
    return std::nullopt;
  }
  if (::fstat(file.fd, &info) != 0) {
    result.reason = errnoText(errno);
    return std::nullopt;
  }
  if (refuse(info)) return std::nullopt;
  return file;
}

// Reads the open file whole, at most `maxBytes`; false with `reason` when it fails or grew past.
bool readDescriptor(int fd, qint64 expectedSize, qint64 maxBytes, QByteArray& data, QString& reason) {
  // One byte of room past the bound tells a file that grew beyond it.
  const qint64 room = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
  data.resize(qsizetype(std::min(expectedSize, room)));
  qint64 filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= room) break;
      data.resize(qsizetype(std::min<qint64>(room, std::max<qint64>(filled * 2, filled + 64 * 1024))));
    }
    const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = errnoText(errno);
      return false;
    }
    if (got == 0) break;
    filled += got;
  }
  if (filled > maxBytes) {
    reason = QStringLiteral("it grew past the %1 bytes any file of it ever holds").arg(maxBytes);
    return false;
  }
  data.truncate(qsizetype(filled));
  return true;
}

}  // namespace

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

void setFileSystemCallsForTesting(const FileSystemCalls* standIn) { standInCalls.store(standIn); }

namespace {

std::mutex unwritableMutex;
QSet<QString> unwritableSaid;
std::function<void(const QString&, const QString&)> unwritableReceiver;
// Said before the app could show it (the debug log at start): told once a receiver is set.
QList<std::pair<QString, QString>> unwritableUntold;
bool unwritableReceiverSet = false;

}  // namespace

void setUnwritableStoreReceiver(std::function<void(const QString& folder, const QString& reason)> receiver) {
  QList<std::pair<QString, QString>> untold;
  {
    std::lock_guard lock(unwritableMutex);
    unwritableReceiver = receiver;
    if (receiver) {
      unwritableReceiverSet = true;
      untold.swap(unwritableUntold);
    }
  }
  for (const auto& [folder, reason] : untold) receiver(folder, reason);
}

void reportUnwritableStore(const QString& path, const QString& reason, const QString& cause) {
  const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
  std::function<void(const QString&, const QString&)> receiver;
  {
    std::lock_guard lock(unwritableMutex);
    const QString key = folder + QLatin1Char('\n') + cause;
    if (unwritableSaid.contains(key)) return;
    unwritableSaid.insert(key);
    receiver = unwritableReceiver;
    if (!receiver && !unwritableReceiverSet) unwritableUntold.append({folder, QString(reason)});
  }
  // The debug log may be one of the files that cannot be written.
  std::fprintf(stderr, "Wendril: could not save to %s: %s\n", qUtf8Printable(folder), qUtf8Printable(reason));
  std::fflush(stderr);
  if (receiver) receiver(folder, reason);
}

namespace {

std::mutex handedOverMutex;
QStringList handedOverFolders;
std::function<bool()> handedOverMayWrite;
// Stopped for good, and said on stderr; otherwise only guarded.
bool handedOverStopped = false;
QSet<QString> handedOverSaid;

// Whether `path` lies in a folder this app may not write now; a folder handed over for good is
// said on stderr, once a file.
bool handedOver(const QString& path, QString* error) {
  const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  std::function<bool()> mayWrite;
  {
    std::lock_guard lock(handedOverMutex);
    if (std::none_of(handedOverFolders.cbegin(), handedOverFolders.cend(),
                     [&file](const QString& folder) { return file.startsWith(folder + QLatin1Char('/')); })) {
      return false;
    }
    if (!handedOverStopped) {
      mayWrite = handedOverMayWrite;
    } else {
      if (error) *error = QStringLiteral("another Wendril holds the folder now");
      if (handedOverSaid.contains(file)) return true;
      handedOverSaid.insert(file);
    }
  }
  if (mayWrite) {
    if (mayWrite()) return false;
    const QString why = QStringLiteral("the folder's lock is not this Wendril's now");
    if (error) *error = why;
    // Never silent: the user would otherwise go on trusting a folder nothing reaches.
    reportUnwritableStore(file, QStringLiteral("%1 was not saved: %2").arg(QDir::toNativeSeparators(file), why),
                          QStringLiteral("lock"));
    return true;
  }
  std::fprintf(stderr, "Wendril: %s was not saved: another Wendril holds its folder now.\n",
               qUtf8Printable(QDir::toNativeSeparators(file)));
  std::fflush(stderr);
  return true;
}

}  // namespace

namespace {

QStringList cleanFolders(const QStringList& folders) {
  QStringList clean;
  for (const QString& folder : folders) {
    if (!folder.isEmpty()) clean.append(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  }
  return clean;
}

}  // namespace

void guardWritesUnder(const QStringList& folders, std::function<bool()> mayWrite) {
  std::lock_guard lock(handedOverMutex);
  handedOverFolders = cleanFolders(folders);
  handedOverMayWrite = std::move(mayWrite);
  handedOverStopped = false;
  handedOverSaid.clear();
}

void stopWritesUnder(const QStringList& folders) {
  std::lock_guard lock(handedOverMutex);
  handedOverFolders = cleanFolders(folders);
  handedOverMayWrite = nullptr;
  handedOverStopped = !handedOverFolders.isEmpty();
  handedOverSaid.clear();
}

bool FileIdentity::sameFileAs(const FileIdentity& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::missing) return true;
  return kind == Kind::file && device == other.device && size == other.size && modifiedNs == other.modifiedNs;
}

FileIdentity fileIdentity(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) {
    FileIdentity missing;
    // What cannot be looked at is not missing: nothing is written over it unseen.
    if (errno != ENOENT && errno != ENOTDIR) missing.kind = FileIdentity::Kind::other;
    return missing;
  }
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && ::stat(name.constData(), &info) != 0) {
    FileIdentity dangling;
    dangling.kind = FileIdentity::Kind::other;
    dangling.isLink = true;
    return dangling;
  }
  return identityFrom(isLink, info);
}

StandingChange standingChange(const FileIdentity& expected, const FileIdentity& now) {
  // Gone since: the store's file of its own is written afresh.
  if (now.kind == FileIdentity::Kind::missing || now.sameFileAs(expected)) return StandingChange::none;
  if (now.isLink) return StandingChange::link;
  if (now.kind != FileIdentity::Kind::file) return StandingChange::notAFile;
  return StandingChange::changed;
}

QString describeStandingChange(StandingChange change, const QString& path, const FileIdentity& now) {
  switch (change) {
    case StandingChange::none:
      return {};
    case StandingChange::changed:
      if (now.links > 1) {
        return QStringLiteral(
                   "it is another name of a file elsewhere (%1 names), not the file Wendril read or "
                   "wrote there")
            .arg(now.links);
      }
      return QStringLiteral("it was changed by another program since Wendril last read or wrote it");
    case StandingChange::link: {
      const QString target = QDir::toNativeSeparators(QFile::symLinkTarget(path));
      if (now.kind == FileIdentity::Kind::file) {
        return QStringLiteral("it is a link to %1, not the file Wendril read or wrote there").arg(target);
      }
      return QStringLiteral("it is a link to %1, which is not a file of the user's").arg(target);
    }
    case StandingChange::notAFile: {
      struct stat info {};
      const bool known = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
      return QStringLiteral("it is %1").arg(known ? kindOf(info.st_mode) : QStringLiteral("unreadable"));
    }
  }
  return {};
}

namespace {

// Makes a rename in `folder` last through a power cut; a file system that cannot say so is trusted.
void syncFolder(const QString& folder) {
  Descriptor handle{::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (handle.fd >= 0) ::fsync(handle.fd);
}

// Whether the open file is one a write may go into in place: a regular file of the user's with no
// other name, and (with `expected`) the very file the caller read or last wrote, unchanged since.
bool ownToWriteInPlace(const struct stat& info, const FileIdentity* expected) {
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) return false;
  if (!expected) return true;
  return expected->kind == FileIdentity::Kind::file && expected->device == quint64(info.st_dev) &&
         expected->inode == quint64(info.st_ino) && expected->size == qint64(info.st_size) &&
         expected->modifiedNs == qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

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
    same = now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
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

// `writeFileAtomically`; `expectedIsOwn` false: `expected` may be replaced by a rename, but is not
// the store's own to write into. `notOwn` is set when the write was refused for only that reason:
// no rename works and what stands there is not a file to write into.
bool writeFile(const QString& path, const QByteArray& data, QString* error, const FileIdentity* expected,
               FileIdentity* written, bool expectedIsOwn, bool* notOwn, bool* leftToAnother = nullptr) {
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
  const QString targetFolder = QFileInfo(target).absolutePath();
  const QByteArray targetName = QFile::encodeName(target);
  QByteArray temporary =
      QFile::encodeName(targetFolder + QStringLiteral("/.") + QFileInfo(target).fileName()) + ".XXXXXX";
  // Made for the owner alone before any byte is written.
  Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) {
    if (error) {
      *error = QStringLiteral("%1 could not be written: no file can be made in %2 (%3).")
                   .arg(nativePath(path), nativePath(targetFolder), errnoText(errno));
    }
    return false;
  }
  bool keepTemporary = false;
  const auto fail = [&](const QString& reason) {
    if (!keepTemporary) ::unlink(temporary.constData());
    if (error) *error = reason;
    return false;
  };
  const auto failedWith = [&](int code) {
    return fail(QStringLiteral("%1 could not be written: %2.").arg(nativePath(path), errnoText(code)));
  };
  // The folder was this app's when the write began; stopped since (SIGSTOP, a machine asleep),
  // the app may wake to find another app holding it. Looked at again just before each step that
  // makes the write visible there. What is left is the instant between that look and the call:
  // no call makes a rename or a write depend on another file (the lock) standing unchanged.
  const auto leftMeanwhile = [&] {
    QString why;
    if (!handedOver(path, &why)) return false;
    if (leftToAnother) *leftToAnother = true;
    fail(QStringLiteral("%1 is not written: %2.").arg(nativePath(path), why));
    return true;
  };
  if (const std::optional<QString> open = closeFileToOthers(file.fd, targetFolder)) {
    return fail(QStringLiteral("%1 is not written: %2.").arg(nativePath(path), *open));
  }
  // A failed write (no space left) leaves the previous file as it was.
  if (!writeAll(file.fd, data) || !syncToDisk(file.fd)) return failedWith(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failedWith(errno);
  const int descriptor = std::exchange(file.fd, -1);
  if (::close(descriptor) != 0 && errno != EINTR) return failedWith(errno);
  // As late as can be: what the caller read may have been changed or replaced meanwhile.
  if (const std::optional<QString> refusal = replacedMeanwhile(path, expected)) return fail(*refusal);
  if (leftMeanwhile()) return false;
  int renamed = -1;
  if (expected) {
    // Swapped in rather than renamed over: what the swap takes out is looked at too, so that
    // anything put there since the look above goes back in place, untouched, and is not lost.
    renamed = calls().rename(temporary.constData(), targetName.constData(), RENAME_EXCHANGE);
    if (renamed == 0) {
      const FileIdentity replaced = fileIdentity(QFile::decodeName(temporary));
      if (replaced.isLink || !replaced.sameFileAs(*expected)) {
        calls().rename(temporary.constData(), targetName.constData(), RENAME_EXCHANGE);
        struct stat back {};
        keepTemporary =
            ::lstat(temporary.constData(), &back) != 0 || back.st_dev != info.st_dev || back.st_ino != info.st_ino;
        return fail(replacedMeanwhile(path, expected)
                        .value_or(QStringLiteral("%1 was replaced while it was written.").arg(nativePath(path))));
      }
      ::unlink(temporary.constData());
    } else if (errno == ENOENT) {
      // Nothing stood there: nothing put there since is written over either.
      renamed = calls().rename(temporary.constData(), targetName.constData(), RENAME_NOREPLACE);
      if (renamed != 0 && errno == EEXIST) {
        return fail(replacedMeanwhile(path, expected)
                        .value_or(QStringLiteral("%1 was replaced while it was written.").arg(nativePath(path))));
      }
    }
  }
  // Without an identity to keep to, or on a file system that cannot swap: a plain rename.
  if (renamed != 0 && calls().rename(temporary.constData(), targetName.constData(), 0) != 0) {
    const int code = errno;
    struct stat standing {};
    // Only a file of its own in the way (or nothing), and a refusal rather than a failure of the
    // disk (no room, read only), is worked around.
    const bool refused = code == EEXIST || code == EPERM || code == EACCES || code == ENOTSUP || code == ENOSYS ||
                         code == EBUSY || code == EINVAL;
    if (!refused) return failedWith(code);
    const bool stands = ::lstat(targetName.constData(), &standing) == 0;
    if (!stands && errno != ENOENT) return failedWith(code);
    if (stands && !S_ISREG(standing.st_mode)) {
      if (notOwn) *notOwn = true;
      return fail(QStringLiteral("%1 is not written over: it is %2, and it cannot be renamed.")
                      .arg(nativePath(path), kindOf(standing.st_mode)));
    }
    // A file system that refuses to rename over a name: the old file steps aside first, and back
    // when the new one cannot take its place, or when it is not what the caller expected there.
    const QByteArray old = temporary + ".old";
    const bool oldNameFree = stands && ::lstat(old.constData(), &standing) != 0;
    if (oldNameFree && leftMeanwhile()) return false;
    if (oldNameFree && calls().rename(targetName.constData(), old.constData(), 0) == 0) {
      if (expected && !fileIdentity(QFile::decodeName(old)).sameFileAs(*expected)) {
        if (calls().rename(old.constData(), targetName.constData(), RENAME_NOREPLACE) != 0 &&
            calls().rename(old.constData(), targetName.constData(), 0) != 0) {
          return fail(QStringLiteral("%1 was replaced while it was written; what stood there is kept as %2.")
                          .arg(nativePath(path), QFile::decodeName(old)));
        }
        return fail(QStringLiteral("%1 was replaced while it was written.").arg(nativePath(path)));
      }
      if (calls().rename(temporary.constData(), targetName.constData(), 0) != 0) {
        const int again = errno;
        calls().rename(old.constData(), targetName.constData(), 0);
        return failedWith(again);
      }
      syncFolder(targetFolder);
      ::unlink(old.constData());
    } else {
      // No rename at all: the bytes go into the file the caller last wrote, checked on the open
      // descriptor (a hard link or a FIFO put there since is not written or waited for), or into
      // a new file where nothing stands. Never anything else: `notOwn` tells the store's write.
      Descriptor inPlace{::open(targetName.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
      bool created = false;
      if (inPlace.fd < 0 && errno == ENOENT) {
        inPlace.fd = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
        created = inPlace.fd >= 0;
      }
      if (inPlace.fd < 0) {
        const int openCode = errno;
        if (openCode == ELOOP || openCode == ENXIO || openCode == EISDIR || openCode == EEXIST || openCode == ENOENT) {
          if (notOwn) *notOwn = true;
          return fail(QStringLiteral("%1 is not written in place: what stands there now is not the file Wendril "
                                     "last wrote (%2).")
                          .arg(nativePath(path), errnoText(openCode)));
        }
        return failedWith(openCode);
      }
      struct stat opened {};
      if (::fstat(inPlace.fd, &opened) != 0) return failedWith(errno);
      if (!created && !ownToWriteInPlace(opened, expectedIsOwn ? expected : nullptr)) {
        if (notOwn) *notOwn = true;
        const QString what = !S_ISREG(opened.st_mode) ? kindOf(opened.st_mode)
                             : opened.st_nlink > 1
                                 ? QStringLiteral("a file with %1 names").arg(qulonglong(opened.st_nlink))
                                 : QStringLiteral("not the file Wendril last wrote there");
        return fail(QStringLiteral("%1 is not written in place: it is %2.").arg(nativePath(path), what));
      }
      if (!expectedIsOwn && !created) {
        if (notOwn) *notOwn = true;
        return fail(QStringLiteral("%1 is not written in place: it is not the file Wendril last wrote there.")
                        .arg(nativePath(path)));
      }
      if (created) {
        if (const std::optional<QString> open = closeFileToOthers(inPlace.fd, targetFolder)) {
          ::unlink(targetName.constData());
          return fail(QStringLiteral("%1 is not written: %2.").arg(nativePath(path), *open));
        }
      }
      if (leftMeanwhile()) {
        // Made an instant ago, empty: nothing of the other app's.
        struct stat now {};
        if (created && ::lstat(targetName.constData(), &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino) {
          ::unlink(targetName.constData());
        }
        return false;
      }
      // The temporary stays until the bytes are on disk: a crash in between leaves it for the load.
      if (::ftruncate(inPlace.fd, 0) != 0 || !writeAll(inPlace.fd, data) || !syncToDisk(inPlace.fd) ||
          ::fstat(inPlace.fd, &info) != 0) {
        const int lost = errno;
        keepTemporary = true;
        return fail(QStringLiteral("%1 could not be written in place (%2); its new content is kept as %3.")
                        .arg(nativePath(path), errnoText(lost), QFile::decodeName(temporary)));
      }
      if (created) syncFolder(targetFolder);
      ::unlink(temporary.constData());
    }
  } else {
    syncFolder(targetFolder);
  }
  // FAT through FUSE stamps a file with the time it was renamed into place: the identity the next
  // write compares with is what stands there now, taken only while it is still this write's file.
  struct stat placed {};
  if (::lstat(targetName.constData(), &placed) == 0 && S_ISREG(placed.st_mode) && placed.st_dev == info.st_dev &&
      placed.st_ino == info.st_ino && placed.st_size == info.st_size) {
    info = placed;
  }
  if (written) *written = identityFrom(isLink, info);
  return true;
}

}  // namespace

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
    if (calls().rename(QFile::encodeName(path).constData(), QFile::encodeName(to).constData(), 0) != 0) {
      const int code = errno;
      if (!renameRefused(code)) {
        *error = errnoText(code);
        return false;
      }
      const std::optional<QString> note = keepAsideWithoutRename(path, to, error, write.maxCopyBytes);
      if (!note) return false;
      if (!note->isEmpty()) write.reason += (write.reason.isEmpty() ? QString() : QStringLiteral("; ")) + *note;
      return true;
    }
    restrictToOwner(to);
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
                          "with the next change.")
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
        if (::lstat(name.constData(), &info) == 0 && quint64(info.st_dev) == standing.device &&
            quint64(info.st_ino) == standing.inode && ::unlink(name.constData()) != 0) {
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

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, const FileIdentity* expected,
                         FileIdentity* written) {
  if (handedOver(path, error)) return false;
  return writeFile(path, data, error, expected, written, true, nullptr);
}

bool makePrivateFolder(const QString& path, QString* error) {
  struct stat existing {};
  // Followed: a link to a folder of the user's is theirs to keep; one to someone else's is not.
  if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && existing.st_uid != ::geteuid()) {
    if (error) *error = QStringLiteral("The folder %1 belongs to another user.").arg(nativePath(path));
    return false;
  }
  if (!makeMissingFolders(path)) {
    if (error) *error = QStringLiteral("Could not create the folder %1.").arg(nativePath(path));
    return false;
  }
  if (calls().chmod(QFile::encodeName(path).constData(), S_IRWXU) != 0) {
    const int code = errno;
    // A file system without modes: private if it shows the folder so.
    if (closedToOthers(path)) return true;
    if (error) {
      *error =
          QStringLiteral("The folder %1 could not be closed to others: %2.").arg(nativePath(path), errnoText(code));
    }
    return false;
  }
  return true;
}

bool restrictToOwner(const QString& path) {
  struct stat info {};
  const QByteArray name = QFile::encodeName(path);
  if (::lstat(name.constData(), &info) != 0) return errno == ENOENT;
  // A link has no access rights of its own, and what it points at may not be ours to close.
  if (S_ISLNK(info.st_mode)) return true;
  constexpr mode_t others = S_IRWXG | S_IRWXO;
  if (!(info.st_mode & others)) return true;
  if (info.st_uid != ::geteuid()) return false;
  // The mode is the file's, not the name's: another name of it is another file of the user's.
  if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) return false;
  const mode_t wanted = S_ISDIR(info.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
  return ::chmod(name.constData(), (info.st_mode & 07777 & ~others) | wanted) == 0;
}

bool keepCopyOf(const QString& path, const QString& copyPath, QString* error, qint64 maxBytes) {
  const StoreFileRead read = readStoreFile(path, maxBytes);
  if (read.status != StoreFileRead::Status::read) {
    if (error) {
      *error = QStringLiteral("%1 could not be read: %2")
                   .arg(nativePath(path), read.reason.isEmpty() ? QStringLiteral("it is missing") : read.reason);
    }
    return false;
  }
  return writeFileAtomically(copyPath, read.bytes, error);
}

std::optional<QString> moveAside(const QString& path, const QString& tag, const QDateTime& time, QString* error) {
  const QString to = freeCopyPathBeside(path, tag, time);
  if (calls().rename(QFile::encodeName(path).constData(), QFile::encodeName(to).constData(), 0) != 0) {
    if (error) *error = QStringLiteral("%1 could not be moved aside: %2").arg(nativePath(path), errnoText(errno));
    return std::nullopt;
  }
  // Kept for the user alone, like every copy the app keeps; a link and what is not theirs are left.
  restrictToOwner(to);
  return to;
}

std::optional<QString> foreignFolderProblem(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return QStringLiteral("it cannot be looked at (%1)").arg(errnoText(errno));
  }
  if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0) {
    return QStringLiteral("it is a link to %1, which cannot be reached (%2)")
        .arg(QFile::symLinkTarget(path), errnoText(errno));
  }
  if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is %1").arg(kindOf(info.st_mode));
  if (info.st_uid != ::geteuid()) {
    return QStringLiteral("it belongs to another user (user id %1)").arg(info.st_uid);
  }
  const QString mode = QStringLiteral("mode %1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
  if (info.st_mode & S_IWOTH) return QStringLiteral("every user can write to it (%1)").arg(mode);
  // The user's own private group, as many systems give every user, shares it with nobody.
  if (info.st_mode & S_IWGRP) {
    const WritingGroup group = writingGroup(info.st_gid);
    if (group.othersInIt) return QStringLiteral("members of group %1 can write to it (%2)").arg(group.name, mode);
  }
  return std::nullopt;
}

std::optional<QString> ownGroupCanWrite(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid() || !(info.st_mode & S_IWGRP) || (info.st_mode & S_IWOTH)) return std::nullopt;
  const WritingGroup group = writingGroup(info.st_gid);
  if (group.othersInIt) return std::nullopt;
  return group.name;
}

QString freeCopyPathBeside(const QString& path, const QString& tag, const QDateTime& time) {
  const QFileInfo info(path);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  const QString stem = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + tag + QLatin1Char('-') +
                                           time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
  QString candidate = stem + suffix;
  for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = stem + QLatin1Char('-') + QString::number(n) + suffix;
  }
  return candidate;
}

std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return data;
}

StoreFileRead readStoreFile(const QString& path, qint64 maxBytes) {
  StoreFileRead result;
  struct stat info {};
  const std::optional<Descriptor> file = openStoreFile(path, maxBytes, result, info);
  if (!file) return result;
  QByteArray data;
  if (!readDescriptor(file->fd, info.st_size, maxBytes, data, result.reason)) return result;
  result.status = StoreFileRead::Status::read;
  result.bytes = std::move(data);
  return result;
}

StoreFileMap mapStoreFile(const QString& path, qint64 maxBytes) {
  StoreFileMap result;
  struct stat info {};
  const std::optional<Descriptor> file = openStoreFile(path, maxBytes, result, info);
  if (!file) return result;
  const size_t size = size_t(info.st_size);
  if (size == 0) {
    result.status = StoreFileRead::Status::read;
    return result;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd, 0);
  if (mapped != MAP_FAILED) {
    result.keep =
        std::shared_ptr<const void>(mapped, [size](const void* at) { ::munmap(const_cast<void*>(at), size); });
    result.bytes = QByteArrayView(static_cast<const char*>(mapped), qsizetype(size));
    result.status = StoreFileRead::Status::read;
    return result;
  }
  // A file system that cannot map: read instead.
  auto data = std::make_shared<QByteArray>();
  if (!readDescriptor(file->fd, info.st_size, maxBytes, *data, result.reason)) return result;
  result.bytes = *data;
  result.keep = std::move(data);
  result.status = StoreFileRead::Status::read;
  return result;
}

}  // namespace wendril
