#include "support/TestKWallet.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <algorithm>

#include "support/Await.h"

#ifndef FAKE_KWALLET_SCRIPT
#error "FAKE_KWALLET_SCRIPT must name tests/support/fake-kwallet.py"
#endif

namespace wendril::test {

TestKWallet::TestKWallet() {
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FAKE_KWALLET_SCRIPT)});
  // The script says "ready" once it owns the name.
  running = spinUntil([this] { return calls().contains(QStringLiteral("ready")); }, 20000) &&
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kwalletd5"));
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

}  // namespace wendril::test
