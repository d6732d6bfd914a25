#include "support/TestSecretService.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <csignal>

#include "support/Await.h"

#ifndef FAKE_SECRET_SERVICE_SCRIPT
#error "FAKE_SECRET_SERVICE_SCRIPT must name tests/support/fake-secret-service.py"
#endif

namespace wendril::test {

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

// An app an earlier test started may have had the bus start the desktop's keyring, which keeps
// the name: on the tests' private bus it is stopped, never on a developer's own.
void stopAnEarlierOwner() {
  if (qgetenv("WENDRIL_IN_X11") != "1") return;
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus || !bus->isServiceRegistered(secretsName).value()) return;
  const QDBusReply<uint> owner = bus->servicePid(secretsName);
  if (!owner.isValid() || owner.value() == static_cast<uint>(getpid())) return;
  ::kill(static_cast<pid_t>(owner.value()), SIGTERM);
  spinUntil([bus] { return !bus->isServiceRegistered(secretsName).value(); }, 5000);
}

}  // namespace

TestSecretService::TestSecretService(Kind kind) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A keyring of its own: nothing of the user's is read or written.
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  stopAnEarlierOwner();

  if (kind == Kind::silent || kind == Kind::prompting || kind == Kind::forgetful) {
    const QString mode = kind == Kind::silent      ? QStringLiteral("silent")
                         : kind == Kind::prompting ? QStringLiteral("prompting")
                                                   : QStringLiteral("forgetful");
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FAKE_SECRET_SERVICE_SCRIPT), mode});
    // The script says "ready" once it owns the name.
    running = spinUntil([this] { return calls().contains(QStringLiteral("ready")); }) && waitForName(5000);
    seen.removeAll(QStringLiteral("ready"));
    return;
  }

  if (kind == Kind::gnomeKeyringWithoutKeyring) {
    process.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")});
  } else {
    process.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    // The login keyring's password, read once from standard input.
    process.write("test-password");
  }
  process.closeWriteChannel();
  running = waitForName(20000);
  if (running && kind == Kind::lockedGnomeKeyring) running = lockKeyring();
}

bool TestSecretService::lockKeyring() {
  QDBusMessage lock =
      QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
                                     QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
  lock << QVariant::fromValue(
      QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
  return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

TestSecretService::~TestSecretService() {
  // Calls still on their way when the service goes would start the desktop's own keyring by
  // D-Bus activation, in the real home folder: this process takes the name over until it
  // ends, and has no object to answer them with but an error.
  if (QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface()) {
    bus->registerService(secretsName, QDBusConnectionInterface::QueueService,
                         QDBusConnectionInterface::DontAllowReplacement);
  }
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

QStringList TestSecretService::calls() {
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (text == QStringLiteral("ready")) seen.append(text);
    if (text.startsWith(QStringLiteral("call "))) seen.append(text.mid(5));
  }
  return seen;
}

bool TestSecretService::waitForCall(const QString& call, int guardMs) {
  return spinUntil([&] { return calls().contains(call); }, guardMs);
}

bool TestSecretService::waitForName(int guardMs) {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return false;
  if (bus->isServiceRegistered(secretsName)) return true;
  QEventLoop loop;
  QDBusServiceWatcher watcher(secretsName, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(guardMs);
  // Registered between the check above and the watcher's start: seen by this second check.
  if (!bus->isServiceRegistered(secretsName)) loop.exec();
  return bus->isServiceRegistered(secretsName);
}

}  // namespace wendril::test
