#include "support/TestKWallet.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>

#include "support/Await.h"

#ifndef FAKE_KWALLET_SCRIPT
#error "FAKE_KWALLET_SCRIPT must name tests/support/fake-kwallet.py"
#endif

namespace wendril::test {

TestKWallet::TestKWallet(int version, bool open)
    : name(QStringLiteral("org.kde.kwalletd%1").arg(version)),
      path(QStringLiteral("/modules/kwalletd%1").arg(version)) {
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QStringList arguments{QStringLiteral(FAKE_KWALLET_SCRIPT), QString::number(version)};
  if (open) arguments.append(QStringLiteral("open"));
  process.start(QStringLiteral("/usr/bin/python3"), arguments);
  // The script says "ready" once it owns the name.
  running = spinUntil([this] { return calls().contains(QStringLiteral("ready")); }, 20000) &&
            QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
  seen.removeAll(QStringLiteral("ready"));
}

TestKWallet::~TestKWallet() {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

QStringList TestKWallet::calls() {
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (text == QStringLiteral("ready")) seen.append(text);
    if (text.startsWith(QStringLiteral("call "))) seen.append(text.mid(5));
  }
  return seen;
}

bool TestKWallet::waitForCall(const QString& call, int guardMs) {
  return spinUntil(
      [&] {
        const QStringList all = calls();
        return std::any_of(all.cbegin(), all.cend(),
                           [&](const QString& seenCall) { return seenCall.startsWith(call); });
      },
      guardMs);
}

qsizetype TestKWallet::count(const QString& method) {
  const QStringList all = calls();
  return std::count_if(all.cbegin(), all.cend(),
                       [&](const QString& seenCall) { return seenCall.startsWith(method + QLatin1Char(' ')); });
}

QVariant TestKWallet::call(const QString& method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(name, path, QStringLiteral("org.kde.KWallet"), method);
  message.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().constFirst();
}

bool TestKWallet::store(const QString& folder, const QString& key, const QString& password, const QString& appID) {
  const QVariant handle = call(QStringLiteral("open"), {QStringLiteral("kdewallet"), qlonglong(0), appID});
  if (!handle.isValid() || handle.toInt() < 0) return false;
  const QVariant written = call(QStringLiteral("writePassword"), {handle.toInt(), folder, key, password, appID});
  return written.isValid() && written.toInt() == 0;
}

bool TestKWallet::close() {
  const QVariant closed = call(QStringLiteral("close"), {QStringLiteral("kdewallet"), false});
  return closed.isValid() && closed.toInt() == 0;
}

}  // namespace wendril::test
