#include "app/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace wendril {

namespace {

const QByteArray showRequest = QByteArrayLiteral("wendril: another launch\n");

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

SingleInstance::Claim SingleInstance::claim() {
  if (lockFd < 0) {
    // Not inherited by the engine hosts: a host outliving the app must not keep the folder.
    lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      ::close(lockFd);
      lockFd = -1;
      if (held) return tellRunningInstance() ? Claim::another : Claim::anotherUnreachable;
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
