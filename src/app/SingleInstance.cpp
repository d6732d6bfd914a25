#include "app/SingleInstance.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "core/FileIO.h"

namespace wendril {

namespace {

const QByteArray showRequest = QByteArrayLiteral("wendril: another launch\n");
const QByteArray leavingRequest = QByteArrayLiteral("wendril: leaving the data folder to you\n");
const QByteArray answer = QByteArrayLiteral("wendril: here\n");
const QByteArray takeClipboardRequest = QByteArrayLiteral("wendril: take the clipboard\n");
// Followed by the size in decimal, a line end, and that many bytes.
const QByteArray takeEntriesRequest = QByteArrayLiteral("wendril: take entries ");
// What every Wendril's lock carries after the socket's line.
const QByteArray runMarkPrefix = QByteArrayLiteral("wendril-run ");

// Whether a socket path is the user's own, in a folder of the user's own that nobody else can
// write to or look into, as a runtime folder is: a socket elsewhere may be anyone's.
bool isOwnSocketPath(const QString& path) {
  struct stat socketInfo {};
  struct stat folderInfo {};
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  return ::lstat(QFile::encodeName(path).constData(), &socketInfo) == 0 && S_ISSOCK(socketInfo.st_mode) &&
         socketInfo.st_uid == ::geteuid() && ::lstat(folder.constData(), &folderInfo) == 0 &&
         S_ISDIR(folderInfo.st_mode) && folderInfo.st_uid == ::geteuid() && (folderInfo.st_mode & 077) == 0;
}

// Whether the process at the other end of a connected socket runs as this user.
bool peerIsOwnUser(qintptr fd) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  return fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// When the process at the other end of a connected socket started, when it runs as this user and
// holds a lock file of `folder` (a canonical path) carrying its own run mark: an app that held the
// folder's lock and leaves it. Nothing for any other process of the user.
std::optional<QDateTime> lockHolderStart(qintptr socket, const QString& folder) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (socket < 0 || ::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid() ||
      peer.pid <= 0) {
    return std::nullopt;
  }
  const QByteArray process = "/proc/" + QByteArray::number(peer.pid);
  const QByteArray mark = '\n' + runMarkPrefix + QByteArray::number(peer.pid) + '-';
  const QByteArray deleted = QByteArrayLiteral(" (deleted)");
  bool holds = false;
  if (DIR* fds = ::opendir((process + "/fd").constData())) {
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const QByteArray link = process + "/fd/" + entry->d_name;
      char target[4096];
      const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
      if (length <= 0) continue;
      QByteArray path(target, length);
      if (path.endsWith(deleted)) path.chop(deleted.size());
      if (QFileInfo(QFile::decodeName(path)).path() != folder) continue;
      const int fd = ::open(link.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info {};
      char bytes[8192];
      ssize_t got = -1;
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        got = ::pread(fd, bytes, sizeof bytes, 0);
      }
      ::close(fd);
      if (got > 0 && QByteArrayView(bytes, got).contains(mark)) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
  }
  if (!holds) return std::nullopt;
  // Its start: ticks after the boot, the 22nd field of its stat line (the 20th after the name).
  QFile stat(QFile::decodeName(process + "/stat"));
  QFile boot(QStringLiteral("/proc/stat"));
  if (!stat.open(QIODevice::ReadOnly) || !boot.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (fields.size() < 20 || ticks <= 0) return std::nullopt;
  bool number = false;
  const qint64 started = fields.at(19).toLongLong(&number);
  if (!number) return std::nullopt;
  for (const QByteArray& bootLine : boot.readAll().split('\n')) {
    if (!bootLine.startsWith("btime ")) continue;
    const qint64 bootSeconds = bootLine.mid(6).trimmed().toLongLong(&number);
    if (!number) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(bootSeconds * 1000 + started * 1000 / ticks, Qt::UTC);
  }
  return std::nullopt;
}

// Whether the other end of a connected socket has closed it (all it sent may still be unread).
bool peerHungUp(qintptr socket) {
  char byte = 0;
  const ssize_t got = ::recv(int(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Whether connecting to `path` is refused: nothing listens there. A listener that does not take
// the connection at once (stopped, its queue full) is still one.
bool nothingListensAt(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  sockaddr_un address{};
  if (bytes.size() >= qsizetype(sizeof address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return refused;
}

// Opens for locking the very file `at` (an O_PATH descriptor) stands for. Without /proc, the path
// is opened and must lead to that same file; -1 with EAGAIN when it no longer does.
int reopenForLocking(int at, const QByteArray& path, const FileStamp& seen) {
  constexpr int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(at)).constData(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  const int byPath = ::open(path.constData(), flags | O_NOFOLLOW);
  if (byPath < 0) return -1;
  struct stat info {};
  if (::fstat(byPath, &info) != 0 || !FileStamp::of(info).sameFileAs(seen)) {
    ::close(byPath);
    errno = EAGAIN;
    return -1;
  }
  return byPath;
}

// Whether the path leads to the very file `fd` holds. Where a file system gives a file a new inode
// number at every look (FUSE, NFS), the numbers alone say nothing: then the file at the path must
// show the same bytes as the held one, and they must hold this run's own mark, which no other
// file has; the held file must still have a name.
bool pathReachesHeld(int fd, const QByteArray& path, const QByteArray& mark) {
  struct stat held {};
  struct stat now {};
  if (fd < 0 || ::fstat(fd, &held) != 0 || held.st_nlink == 0 || ::lstat(path.constData(), &now) != 0 ||
      !S_ISREG(now.st_mode)) {
    return false;
  }
  if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) return true;
  constexpr qint64 most = 8192;
  if (mark.isEmpty() || now.st_dev != held.st_dev || now.st_size != held.st_size || held.st_size > most) return false;
  const int byPath = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (byPath < 0) return false;
  char atPath[most];
  char inHeld[most];
  const ssize_t seen = ::pread(byPath, atPath, sizeof atPath, 0);
  ::close(byPath);
  const ssize_t kept = ::pread(fd, inHeld, sizeof inHeld, 0);
  if (seen <= 0 || seen != kept || std::memcmp(atPath, inHeld, size_t(seen)) != 0) return false;
  return QByteArrayView(atPath, seen).contains(mark);
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataRoot, const QString& socketFolder, QObject* parent)
    : QObject(parent) {
  const QString folder =
      socketFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : socketFolder;
  const QByteArray key = QDir::cleanPath(QFileInfo(dataRoot).absoluteFilePath()).toUtf8();
  const QString hash = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
  name = QDir(folder).filePath(QStringLiteral("wendril-%1.socket").arg(hash));
  lockPath = QDir(dataRoot).filePath(QStringLiteral("wendril.lock"));
  lockPathBytes = QFile::encodeName(lockPath);
  // This run's own, in the lock it holds: what tells its lock from any other file at the path.
  runMark = runMarkPrefix + QByteArray::number(::getpid()) + '-' +
            QByteArray::number(QRandomGenerator::system()->generate64(), 16) + '\n';
  pause = [](std::chrono::milliseconds how) { std::this_thread::sleep_for(how); };
  askAgain.setSingleShot(true);
  connect(&askAgain, &QTimer::timeout, this, &SingleInstance::checkLock);
  // No access options: with them Qt binds elsewhere and renames over an existing socket,
  // which would hide the running app. The runtime folder is the user's own.
  connect(&server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
      readRequest(socket);
    }
  });
}

SingleInstance::~SingleInstance() {
  // The server's connections end with it: nothing is said from an app half gone.
  blockSignals(true);
  releaseLock();
  letGo();
  closeServerKeepingOthersSocket();
}

void SingleInstance::releaseLock() {
  holding = false;
  lockCheck.stop();
  std::lock_guard guard(lockFdMutex);
  if (lockFd >= 0) ::close(std::exchange(lockFd, -1));
}

namespace {

std::array<qint64, 3> socketIdentity(const struct stat& info) {
  return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

bool SingleInstance::socketPathIsOwn() const {
  struct stat now {};
  return ownSocket && ::lstat(QFile::encodeName(name).constData(), &now) == 0 && socketIdentity(now) == *ownSocket;
}

void SingleInstance::closeServerKeepingOthersSocket() {
  if (!server.isListening()) return;
  struct stat now {};
  const QByteArray path = QFile::encodeName(name);
  if (socketPathIsOwn() || ::lstat(path.constData(), &now) != 0) return server.close();
  // The path leads to another Wendril's socket now, which closing this server would delete: it is
  // kept under a second name meanwhile and put back.
  const QByteArray kept = path + ".keep-" + QByteArray::number(::getpid());
  if (::link(path.constData(), kept.constData()) != 0) return server.close();
  server.close();
  if (::renameat2(AT_FDCWD, kept.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) != 0) {
    ::unlink(kept.constData());
  }
}

void SingleInstance::letGo() {
  if (!successor) return;
  QLocalSocket* socket = std::exchange(successor, nullptr);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

bool SingleInstance::offerClipboard() {
  if (!successor || successor->state() != QLocalSocket::ConnectedState) return false;
  return successor->write(takeClipboardRequest) == takeClipboardRequest.size() && successor->flush();
}

bool SingleInstance::handOverEntries(const QByteArray& entries) {
  if (!successor || successor->state() != QLocalSocket::ConnectedState || entriesHandedOver ||
      entries.size() > maxHandedOverBytes) {
    return false;
  }
  entriesHandedOver = true;
  if (entries.isEmpty()) return true;
  const QByteArray message = takeEntriesRequest + QByteArray::number(entries.size()) + '\n' + entries;
  return successor->write(message) == message.size() && successor->flush();
}

bool SingleInstance::lockStandsAsOwn() const {
  if (!holding) return false;
  // Beside a holder that is not a Wendril, the app goes on saving rather than saving nothing.
  if (besideSilentHolder) return true;
  std::lock_guard guard(lockFdMutex);
  const bool own = pathReachesHeld(lockFd, lockPathBytes, runMark);
  if (own) seenOwn();
  return own;
}

void SingleInstance::seenOwn() const { lastSeenOwnMs = QDateTime::currentMSecsSinceEpoch(); }

QDateTime SingleInstance::lockLastSeenOwn() const {
  return QDateTime::fromMSecsSinceEpoch(lastSeenOwnMs.load(), Qt::UTC);
}

QStringList SingleInstance::takeNotes() { return std::exchange(notes, {}); }

SingleInstance::Lock SingleInstance::takeLock(int* fdOut, QString* problem, std::optional<FileStamp>* found) {
  const QByteArray path = QFile::encodeName(lockPath);
  found->reset();
  // Each try meets what stands there now; another launch making or moving the lock at the same
  // moment only costs a try.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = -1;
    // Whatever stands there, looked at without following a link or opening a FIFO or device.
    const int at = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) {
      if (errno != ENOENT) {
        *problem = errnoText(errno);
        return Lock::unusable;
      }
      // Not inherited by the engine hosts: a host outliving the app must not keep the folder.
      fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        *problem = errnoText(errno);
        return Lock::unusable;
      }
    } else {
      struct stat seen {};
      if (::fstat(at, &seen) != 0) {
        *problem = errnoText(errno);
        ::close(at);
        return Lock::unusable;
      }
      // From here on, the thing judged is the thing named in `found`, whatever the path leads to.
      const auto unusable = [&](const QString& why) {
        ::close(at);
        *problem = why;
        *found = FileStamp::of(seen);
        return Lock::unusable;
      };
      if (!S_ISREG(seen.st_mode)) return unusable(QStringLiteral("it is %1").arg(kindOf(seen.st_mode)));
      if (seen.st_uid != ::geteuid()) return unusable(QStringLiteral("it belongs to another user"));
      fd = reopenForLocking(at, path, FileStamp::of(seen));
      if (fd < 0) {
        if (errno == EAGAIN || errno == ENOENT) {
          ::close(at);
          continue;
        }
        return unusable(errnoText(errno));
      }
      ::close(at);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      *problem = errnoText(errno);
      ::close(fd);
      return Lock::unusable;
    }
    const FileStamp mine = FileStamp::of(info);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Lock::held;
      *problem = errnoText(error);
      *found = mine;
      return Lock::unusable;
    }
    // Marked as this run's at once: the mark is what tells it from another file at the path later.
    writeLockContents(fd);
    // Moved aside or deleted between the open and the lock: a lock on a file no longer at the path
    // holds nothing. Whatever stands there now is met on the next try.
    if (!pathReachesHeld(fd, path, runMark)) {
      ::close(fd);
      continue;
    }
    *fdOut = fd;
    holding = true;
    seenOwn();
    return Lock::taken;
  }
  *problem = QStringLiteral("it kept changing while it was being locked");
  return Lock::unusable;
}

std::optional<QString> SingleInstance::moveAsideIfStill(const FileStamp& found, QString* error) {
  // Launches that move things aside take turns, under a lock on the data folder itself: between
  // the look and the move, no other launch can move what it found and make a lock in its place.
  const QByteArray folder = QFile::encodeName(QFileInfo(lockPath).absolutePath());
  const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    *error = errnoText(errno);
    return std::nullopt;
  }
  // Where folders cannot be locked (some network file systems), or another program holds this one
  // (a backup or sync tool, for as long as it reads), the look right before the move is all there
  // is: waiting for it would freeze the tray and the chords.
  for (int attempt = 0; attempt < folderLockTries; ++attempt) {
    if (attempt > 0 && pause) pause(folderLockRetryPause);
    if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
  }
  const QByteArray lockName = QFile::encodeName(lockPath);
  const auto stillFound = [&] {
    struct stat now {};
    return ::lstat(lockName.constData(), &now) == 0 && FileStamp::of(now).sameFileAs(found);
  };
  std::optional<QString> result = QString();
  if (stillFound()) {
    result = moveAside(lockPath, QStringLiteral("unusable"), QDateTime::currentDateTimeUtc(), error);
    struct stat moved {};
    if (!result) {
      // Without the folder's lock another launch may have moved it first: that launch deals with it.
      if (!stillFound()) result = QString();
    } else if (::lstat(QFile::encodeName(*result).constData(), &moved) != 0 ||
               !FileStamp::of(moved).sameFileAs(found)) {
      // Without the folder's lock another launch may have moved what was found and made its lock in
      // its place between the look and the move: that lock goes back where it was, unless something
      // took the place meanwhile, and that launch keeps it.
      const QByteArray aside = QFile::encodeName(*result);
      if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, lockName.constData(), RENAME_NOREPLACE) != 0 &&
          errno == EINVAL && ::access(lockName.constData(), F_OK) != 0) {
        ::rename(aside.constData(), lockName.constData());
      }
      result = QString();
    }
  }
  ::close(folderFd);
  return result;
}

SingleInstance::Lock SingleInstance::lockAnew(int* fd, QString* problem, QStringList* moved) {
  std::optional<FileStamp> found;
  Lock lock = takeLock(fd, problem, &found);
  // What stood there is set aside at most twice, and the lock made anew.
  for (int attempt = 0; lock == Lock::unusable && found && attempt < 2; ++attempt) {
    QString error;
    const std::optional<QString> aside = moveAsideIfStill(*found, &error);
    if (!aside) {
      *problem = QStringLiteral("%1, and it could not be moved aside (%2)").arg(*problem, error);
      return Lock::unusable;
    }
    // Empty: another launch has dealt with it already.
    if (!aside->isEmpty()) {
      moved->append(QStringLiteral("it was moved aside as %1 (%2)").arg(QFileInfo(*aside).fileName(), *problem));
    }
    lock = takeLock(fd, problem, &found);
  }
  return lock;
}

SingleInstance::Claim SingleInstance::claim() {
  if (lockFd < 0 && readOnlyText.isEmpty()) {
    QString problem;
    QStringList moved;
    const Lock lock = lockAnew(&lockFd, &problem, &moved);
    for (const QString& what : moved) {
      notes.append(QStringLiteral("The lock %1 could not be used: %2; it was made anew.")
                       .arg(QDir::toNativeSeparators(lockPath), what));
    }
    if (lock == Lock::held) {
      switch (tellRunningInstance(name)) {
        case Told::answered:
          return Claim::another;
        case Told::silent:
          return Claim::anotherSilent;
        case Told::unreachable:
          return Claim::anotherUnreachable;
      }
    }
    if (lock == Lock::unusable) {
      const QByteArray folder = QFile::encodeName(QFileInfo(lockPath).absolutePath());
      if (::access(folder.constData(), W_OK) != 0 && (errno == EROFS || errno == EACCES)) {
        // Nothing can be written there, by this app or another: no store is at stake.
        readOnlyText = errnoText(errno);
      } else {
        refusalText = QStringLiteral(
                          "Wendril cannot tell whether another Wendril uses the data folder %1: its lock %2 cannot "
                          "be made (%3). Move it away yourself, check that the folder is yours and writable, or set "
                          "WENDRIL_DATA_DIR to another folder.")
                          .arg(QDir::toNativeSeparators(QFileInfo(lockPath).absolutePath()),
                               QDir::toNativeSeparators(lockPath), problem);
        return Claim::refused;
      }
    }
    if (lockFd >= 0) startWatchingLock();
  }
  const bool readOnly = !readOnlyText.isEmpty();
  if (!QDir().mkpath(QFileInfo(name).path())) return readOnly ? Claim::readOnly : Claim::unavailable;
  // Two launches at once must not both take an abandoned socket for their own.
  QLockFile lock(name + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(answerTimeoutMs)) return readOnly ? Claim::readOnly : Claim::unavailable;
  if (!server.listen(name)) {
    if (server.serverError() != QAbstractSocket::AddressInUseError) {
      return readOnly ? Claim::readOnly : Claim::unavailable;
    }
    const Told told = tellRunningInstance(name);
    // Something listens there: a Wendril of this runtime folder, stopped or busy, whose lock may
    // have been deleted meanwhile. Replacing its socket would run two apps on one folder, so this
    // launch ends and the lock it took goes back.
    if (told != Told::unreachable || !nothingListensAt(name)) {
      releaseLock();
      if (told == Told::answered) return Claim::another;
      notes.append(QStringLiteral("The socket %1 took this launch's request to come forward, but nothing answered "
                                  "within %2 ms; it is left as it is and this launch ends.")
                       .arg(QDir::toNativeSeparators(name))
                       .arg(answerTimeoutMs));
      return Claim::anotherSilent;
    }
    // Nobody listens: a socket left by an app that did not end cleanly.
    QLocalServer::removeServer(name);
    if (!server.listen(name)) return readOnly ? Claim::readOnly : Claim::unavailable;
  }
  if (struct stat info{}; ::lstat(QFile::encodeName(name).constData(), &info) == 0) {
    ownSocket = socketIdentity(info);
  }
  nameSocketInLock();
  return readOnly ? Claim::readOnly : Claim::first;
}

void SingleInstance::startWatchingLock() {
  lockCheck.setInterval(lockCheckInterval);
  lockCheck.setTimerType(Qt::VeryCoarseTimer);
  connect(&lockCheck, &QTimer::timeout, this, &SingleInstance::checkLock, Qt::UniqueConnection);
  lockCheck.start();
  // A lock deleted while the app runs is made again before a launch elsewhere can take the folder.
  // Watched from the first turn of the event loop: the claim itself stays as quick as it was.
  QTimer::singleShot(0, this, [this] {
    if (lockFd < 0 || lockWatch) return;
    lockWatch = std::make_unique<QFileSystemWatcher>();
    connect(lockWatch.get(), &QFileSystemWatcher::fileChanged, this, &SingleInstance::checkLock);
    lockWatch->addPath(lockPath);
    checkLock();
  });
}

void SingleInstance::nameSocketInLock() {
  if (lockFd < 0 || !server.isListening()) return;
  writeLockContents(lockFd);
}

void SingleInstance::writeLockContents(int fd) const {
  // Left unnamed, the lock only keeps a later app in another runtime folder from bringing this
  // one forward. Written before the rest is cut, so that the mark never leaves it.
  const QByteArray bytes = (server.isListening() ? QFile::encodeName(name) : QByteArray()) + '\n' + runMark;
  if (::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) != bytes.size()) return;
  if (::ftruncate(fd, bytes.size()) != 0) return;
}

std::optional<QString> SingleInstance::socketNamedInLock(bool* marked) const {
  if (marked) *marked = false;
  const int fd =
      ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char bytes[4096];
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    got = ::read(fd, bytes, sizeof bytes);
  }
  ::close(fd);
  if (got <= 0) return std::nullopt;
  QByteArray line(bytes, got);
  QByteArray mark;
  if (const qsizetype end = line.indexOf('\n'); end >= 0) {
    mark = line.mid(end + 1);
    if (marked) *marked = mark.startsWith(runMarkPrefix);
    line.truncate(end);
  }
  const QString socket = QFile::decodeName(line);
  // Only a socket of the name this data folder gives is ever told anything.
  const QFileInfo named(socket);
  if (!named.isAbsolute() || named.fileName() != QFileInfo(name).fileName()) return std::nullopt;
  if (socket == name) {
    // This app's own path, named by another run: another Wendril of this runtime folder, which
    // listens there once this app's socket is gone from it. Never this app's own socket.
    if (!mark.startsWith(runMarkPrefix) || mark == runMark || socketPathIsOwn()) return std::nullopt;
  }
  return socket;
}

void SingleInstance::checkLock() {
  if (lockFd < 0) return;
  if (pathReachesHeld(lockFd, lockPathBytes, runMark)) {
    seenOwn();
    return;
  }
  // The old lock is kept until the new one is taken.
  int fd = -1;
  QString problem;
  QStringList moved;
  const Lock lock = lockAnew(&fd, &problem, &moved);
  const QString path = QDir::toNativeSeparators(lockPath);
  const QString what = moved.isEmpty()
                           ? QString()
                           : QStringLiteral(" What stood in its place: %1.").arg(moved.join(QStringLiteral("; ")));
  switch (lock) {
    case Lock::taken: {
      std::lock_guard guard(lockFdMutex);
      ::close(std::exchange(lockFd, fd));
      notedSilentHolder = false;
      besideSilentHolder = false;
    }
      if (std::exchange(waitingForWendril, false)) {
        // The other Wendril let the folder go before it answered: it is this app's again, and what
        // it could not save is saved at its next write.
        askAgain.stop();
        letGo();
      }
      nameSocketInLock();
      // The path may still be listed for the file it led to before.
      if (lockWatch) {
        lockWatch->removePath(lockPath);
        lockWatch->addPath(lockPath);
      }
      emit noted(QStringLiteral("The lock %1 was deleted or replaced while Wendril ran; it was made again.%2")
                     .arg(path, what));
      return;
    case Lock::held: {
      // Two apps must never write one store: the one that lost its lock goes, once the other
      // answers as this app; it is brought forward so that the user sees where Wendril went.
      if (successor) return;
      bool marked = false;
      const std::optional<QString> holder = socketNamedInLock(&marked);
      if (!holder || !tellSuccessor(*holder, what, marked)) noteSilentHolder(what);
      return;
    }
    case Lock::unusable:
      emit noted(
          QStringLiteral("The lock %1 was deleted or replaced while Wendril ran and could not be made again (%2).%3")
              .arg(path, problem, what));
      lockCheck.stop();
      return;
  }
}

void SingleInstance::noteSilentHolder(const QString& what) {
  if (std::exchange(notedSilentHolder, true)) return;
  // Not plainly a Wendril, so no reason to quit; saving nothing meanwhile would lose all the user
  // does. It goes on saving, and says so where it is seen.
  besideSilentHolder = true;
  const QString line = QStringLiteral(
                           "The lock %1 was deleted or replaced while Wendril ran, and something that does not answer "
                           "as Wendril holds it now; Wendril goes on, and goes on saving.%2")
                           .arg(QDir::toNativeSeparators(lockPath), what);
  sayEverywhere(line);
  emit silentHolder(QDir::toNativeSeparators(lockPath));
}

void SingleInstance::sayEverywhere(const QString& line) {
  std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(line));
  std::fflush(stderr);
  emit noted(line);
}

void SingleInstance::waitForOther(const QString& what) {
  if (!std::exchange(waitingForWendril, true)) {
    // Its lock and its socket say it is a Wendril, stopped or busy for now: writing beside it would
    // have one app set the other's files aside. Nothing is written until it answers or lets go.
    const QString line = QStringLiteral(
                             "The lock %1 was deleted or replaced while Wendril ran, and another Wendril holds it now "
                             "but does not answer yet; waiting for the other Wendril, and nothing is written into the "
                             "data folder meanwhile.%2")
                             .arg(QDir::toNativeSeparators(lockPath), what);
    sayEverywhere(line);
    emit waitingForOtherWendril(QDir::toNativeSeparators(lockPath));
  }
  if (!successor) askAgain.start(askAgainInterval);
}

bool SingleInstance::tellSuccessor(const QString& target, const QString& what, bool wendril) {
  if (!isOwnSocketPath(target)) return false;
  auto* socket = new QLocalSocket(this);
  successor = socket;
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  const auto giveUp = [this, socket, what, wendril] {
    if (successor != socket) return;
    successor = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (wendril) {
      waitForOther(what);
    } else {
      noteSilentHolder(what);
    }
  };
  // A Wendril that is stopped answers once it runs again: the question stays asked.
  connect(deadline, &QTimer::timeout, this, [this, socket, giveUp, what, wendril] {
    if (successor != socket) return;
    if (wendril && socket->state() == QLocalSocket::ConnectedState) return waitForOther(what);
    giveUp();
  });
  connect(socket, &QLocalSocket::errorOccurred, this, giveUp);
  connect(socket, &QLocalSocket::disconnected, this, giveUp);
  connect(socket, &QLocalSocket::connected, this, [this, socket, giveUp] {
    if (!peerIsOwnUser(socket->socketDescriptor())) return giveUp();
    socket->write(leavingRequest);
  });
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, deadline, giveUp, what] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > answer.size()) giveUp();
      return;
    }
    if (socket->readLine(answer.size() + 1) != answer) return giveUp();
    deadline->stop();
    askAgain.stop();
    const bool waited = std::exchange(waitingForWendril, false);
    socket->disconnect(this);
    lockCheck.stop();
    lockWatch.reset();
    // What it locked is gone from the folder; checking on would hand over again.
    releaseLock();
    // First, so that the app stops writing into the folder before anything more is said.
    emit handedOver();
    emit noted(
        QStringLiteral("The lock %1 was deleted or replaced while Wendril ran, and another Wendril now holds "
                       "it; this one quits and leaves the data folder to it, which was asked to come forward.%2%3")
            .arg(QDir::toNativeSeparators(lockPath), what,
                 waited ? QStringLiteral(" It answered after this one waited for it.") : QString()));
  });
  deadline->start(answerTimeoutMs);
  socket->connectToServer(target);
  return true;
}

SingleInstance::Told SingleInstance::tellRunningInstance(const QString& target) {
  QLocalSocket socket;
  socket.connectToServer(target);
  if (!socket.waitForConnected(answerTimeoutMs)) return Told::unreachable;
  socket.write(showRequest);
  if (!socket.waitForBytesWritten(answerTimeoutMs)) return Told::unreachable;
  // A request taken is not a request heard: only the answer says so. The event loop turns
  // meanwhile, as an app in this same process (a test's) answers through it.
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  connect(&socket, &QLocalSocket::readyRead, &loop, [&socket, &loop] {
    if (socket.canReadLine() || socket.bytesAvailable() > answer.size()) loop.quit();
  });
  deadline.start(answerTimeoutMs);
  if (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  const bool answered = socket.canReadLine() && socket.readLine(answer.size() + 1) == answer;
  socket.abort();
  return answered ? Told::answered : Told::silent;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
  if (socket->property("leaving").toBool()) return readLeaving(socket);
  if (!socket->canReadLine()) {
    // Whatever this peer sends, it gets no more room than the longest request needs.
    if (socket->bytesAvailable() > leavingRequest.size()) socket->abort();
    return;
  }
  const QByteArray request = socket->readLine(leavingRequest.size() + 1);
  if (request == leavingRequest) {
    // Only the app that held the folder's lock leaves it: any other process of the user saying so
    // would hand this one entries of its making and hold the chords.
    const std::optional<QDateTime> started =
        lockHolderStart(socket->socketDescriptor(), QFileInfo(QFileInfo(lockPath).absolutePath()).canonicalFilePath());
    if (!started) {
      emit noted(
          QStringLiteral("A connection said an older Wendril leaves this data folder, but it holds no lock of "
                         "the folder; nothing was taken from it."));
      socket->abort();
      return;
    }
    socket->setProperty("leaving", true);
    socket->setProperty("leavingSince", *started);
    socket->write(answer);
    connect(socket, &QLocalSocket::disconnected, this, [this] { emit olderAppGone(); });
    // An app that hangs on its way out does not keep the chords from this one for good.
    QTimer::singleShot(olderAppBound, socket, [socket] { socket->abort(); });
    emit olderAppLeaving();
    emit anotherLaunch();
    return;
  }
  if (request == showRequest) {
    // A launch that gave up waiting (this app stood still) has ended and said so: its window coming
    // forward now would only take the focus from where the user types.
    if (peerHungUp(socket->socketDescriptor())) {
      emit noted(QStringLiteral("A launch that asked this Wendril to come forward had ended before it was answered."));
    } else {
      socket->write(answer);
      emit anotherLaunch();
    }
  }
  socket->disconnectFromServer();
}

void SingleInstance::readLeaving(QLocalSocket* socket) {
  // An app that said it leaves has two things more to say, once each and in this order: the
  // entries it could not save, then the clipboard. Anything else ends its connection.
  const qsizetype longest = takeEntriesRequest.size() + 12;
  while (socket->state() == QLocalSocket::ConnectedState || socket->bytesAvailable() > 0) {
    const qint64 owed = socket->property("entriesOwed").toLongLong();
    if (owed > 0) {
      QByteArray entries = socket->property("entries").toByteArray();
      entries += socket->read(owed - entries.size());
      if (entries.size() < owed) {
        socket->setProperty("entries", entries);
        return;
      }
      socket->setProperty("entries", QVariant());
      socket->setProperty("entriesOwed", 0);
      emit olderAppHandsOverEntries(entries, socket->property("leavingSince").toDateTime());
      continue;
    }
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > longest) socket->abort();
      return;
    }
    const QByteArray line = socket->readLine(longest + 1);
    const bool offered = socket->property("offered").toBool();
    if (line == takeClipboardRequest && !offered && socket->bytesAvailable() == 0) {
      socket->setProperty("offered", true);
      emit olderAppOffersClipboard();
      return;
    }
    if (line.startsWith(takeEntriesRequest) && line.endsWith('\n') && !offered &&
        !socket->property("entriesTaken").toBool()) {
      bool number = false;
      const qint64 size = line.mid(takeEntriesRequest.size()).chopped(1).toLongLong(&number);
      if (number && size > 0 && size <= maxHandedOverBytes) {
        socket->setProperty("entriesTaken", true);
        socket->setProperty("entriesOwed", size);
        continue;
      }
    }
    socket->abort();
    return;
  }
}

}  // namespace wendril
