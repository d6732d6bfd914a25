#include "support/TestMprisPlayer.h"

#include <signal.h>

#include <QProcess>

namespace wendril::test {

TestMprisPlayer::TestMprisPlayer(QDBusConnection connection, const QString& suffix, QObject* parent)
    : QObject(parent),
      connection(std::move(connection)),
      serviceName(QStringLiteral("org.mpris.MediaPlayer2.") + suffix) {
  isRegistered =
      this->connection.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
      this->connection.registerService(serviceName);
}

TestMprisPlayer::~TestMprisPlayer() {
  connection.unregisterService(serviceName);
  connection.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
}

PrivateSessionBus::PrivateSessionBus() {
  QProcess daemon;
  // The daemon forks into the background and prints its address and process id.
  daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                               QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
  if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
  const QStringList lines =
      QString::fromUtf8(daemon.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (lines.size() < 2) return;
  busAddress = lines.at(0).trimmed();
  pid = lines.at(1).trimmed().toLongLong();
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : opened) QDBusConnection::disconnectFromBus(name);
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
  opened.append(name);
  return QDBusConnection::connectToBus(busAddress, name);
}

}  // namespace wendril::test
