#include "app/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <cstring>
#include <optional>
#include <utility>

#include "core/FileIO.h"

namespace wendril {

namespace {

const QByteArray showRequest = QByteArrayLiteral("wendril: another launch\n");

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// What stands at a path, to tell it from what stands there later.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityAt(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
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
  if (lockFd >= 0) ::close(lockFd);
}

QStringList SingleInstance::takeNotes() { return std::exchange(notes, {}); }

SingleInstance::Lock SingleInstance::takeLock(QString* problem) {
  const QByteArray path = QFile::encodeName(lockPath);
  // Not inherited by the engine hosts: a host outliving the app must not keep the folder. Never
  // through a link, and never waiting on a FIFO.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    *problem = errno == ELOOP ? QStringLiteral("it is a symbolic link") : errnoText(errno);
    return Lock::unusable;
  }
  const auto unusable = [fd, problem](const QString& why) {
    ::close(fd);
    *problem = why;
    return Lock::unusable;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unusable(errnoText(errno));
  if (!S_ISREG(info.st_mode)) return unusable(QStringLiteral("it is not a regular file"));
  if (info.st_uid != ::geteuid()) return unusable(QStringLiteral("it belongs to another user"));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return Lock::held;
    }
    return unusable(errnoText(errno));
  }
  // Another launch may have moved the file aside between the open and the lock: a lock on a file
  // no longer at the path holds nothing.
  if (identityAt(path) != Identity{info.st_dev, info.st_ino}) {
    return unusable(QStringLiteral("it was replaced while it was being locked"));
  }
  lockFd = fd;
  return Lock::taken;
}

SingleInstance::Claim SingleInstance::claim() {
  if (lockFd < 0) {
    const QByteArray path = QFile::encodeName(lockPath);
    QString problem;
    Lock lock = takeLock(&problem);
    // Two tries at most: what stood there is set aside once, and the lock made anew.
    for (int attempt = 0; lock == Lock::unusable && attempt < 2; ++attempt) {
      const std::optional<Identity> unusableOne = identityAt(path);
      if (unusableOne) {
        QString error;
        const std::optional<QString> aside =
            moveAside(lockPath, QStringLiteral("unusable"), QDateTime::currentDateTimeUtc(), &error);
        if (!aside) {
          refusalText = QStringLiteral(
                            "Wendril cannot tell whether another Wendril uses the data folder %1: its lock %2 cannot "
                            "be used (%3), and it could not be moved aside (%4). Move it away yourself, or set "
                            "WENDRIL_DATA_DIR to another folder.")
                            .arg(QDir::toNativeSeparators(QFileInfo(lockPath).absolutePath()),
                                 QDir::toNativeSeparators(lockPath), problem, error);
          return Claim::refused;
        }
        notes.append(QStringLiteral("The lock %1 could not be used (%2); it was moved aside as %3 and made anew.")
                         .arg(QDir::toNativeSeparators(lockPath), problem, QFileInfo(*aside).fileName()));
      }
      lock = takeLock(&problem);
    }
    if (lock == Lock::held) return tellRunningInstance() ? Claim::another : Claim::anotherUnreachable;
    if (lock == Lock::unusable) {
      refusalText = QStringLiteral(
                        "Wendril cannot tell whether another Wendril uses the data folder %1: its lock %2 cannot be "
                        "made (%3). Check that the folder is yours and writable, or set WENDRIL_DATA_DIR to another "
                        "folder.")
                        .arg(QDir::toNativeSeparators(QFileInfo(lockPath).absolutePath()),
                             QDir::toNativeSeparators(lockPath), problem);
      return Claim::refused;
    }
  }
  if (!QDir().mkpath(QFileInfo(name).path())) return Claim::unavailable;
  // Two launches at once must not both take an abandoned socket for their own.
  QLockFile lock(name + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(answerTimeoutMs)) return Claim::unavailable;
  if (server.listen(name)) return Claim::first;
  if (server.serverError() != QAbstractSocket::AddressInUseError) return Claim::unavailable;
  if (tellRunningInstance()) return Claim::another;
  // Nobody answers: a socket left by an app that did not end cleanly.
  QLocalServer::removeServer(name);
  return server.listen(name) ? Claim::first : Claim::unavailable;
}

bool SingleInstance::tellRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(answerTimeoutMs)) return false;
  socket.write(showRequest);
  const bool sent = socket.waitForBytesWritten(answerTimeoutMs);
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    // Whatever this peer sends, it gets no more room than the request needs.
    if (socket->bytesAvailable() > showRequest.size()) socket->abort();
    return;
  }
  if (socket->readLine(showRequest.size() + 1) == showRequest) emit anotherLaunch();
  socket->disconnectFromServer();
}

}  // namespace wendril
