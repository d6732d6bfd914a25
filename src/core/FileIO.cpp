#include "core/FileIO.h"

#include "core/FileIOInternal.h"

#include <errno.h>
#include <fcntl.h>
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

namespace detail {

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

}  // namespace detail

using namespace detail;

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

void setFileSystemCallsForTesting(const FileSystemCalls* standIn) {
  standInCalls.store(standIn);
  // What the own calls allow says nothing of what the stand-in allows, and back.
  clearWritePathsForTesting();
}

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

namespace detail {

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

}  // namespace detail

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

FileStamp FileStamp::of(const struct stat& info) {
  return {mode_t(info.st_mode & S_IFMT), quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool FileStamp::sameFileAs(const FileStamp& other) const {
  return type == other.type && device == other.device && size == other.size && modifiedNs == other.modifiedNs;
}

bool isOwnRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

FileStamp FileIdentity::stamp() const { return {S_IFREG, device, inode, size, modifiedNs}; }

bool FileIdentity::sameFileAs(const FileIdentity& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::missing) return true;
  return kind == Kind::file && stamp().sameFileAs(other.stamp());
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
  if (S_ISREG(info.st_mode) ? !isOwnRegularFile(info) : !S_ISDIR(info.st_mode) && info.st_nlink > 1) return false;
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

std::optional<QString> moveAside(const QString& path, const QString& tag, const QDateTime& time, QString* error,
                                 qint64 maxCopyBytes, QString* note) {
  const QString to = freeCopyPathBeside(path, tag, time);
  if (!moveAsideTo(path, to, error, note, maxCopyBytes)) return std::nullopt;
  return to;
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