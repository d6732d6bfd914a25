#include "platform/linux/MprisMediaRemote.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace wendril {

MprisMediaRemote::MprisMediaRemote(QDBusConnection bus, QObject* parent) : QObject(parent), bus(std::move(bus)) {}

void MprisMediaRemote::sendPause() {
  if (!bus.isConnected()) return;
  // Nothing here may hold up a dictation: the names are listed and the pauses sent without waiting.
  const QDBusMessage listNames =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(listNames), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QStringList> names = *finished;
    if (names.isError()) return;
    for (const QString& name : names.value()) {
      if (!name.startsWith(QLatin1String(playerNamePrefix))) continue;
      QDBusMessage pause = QDBusMessage::createMethodCall(
          name, QString::fromLatin1(objectPath), QString::fromLatin1(playerInterface), QStringLiteral("Pause"));
      pause.setAutoStartService(false);
      bus.send(pause);
    }
  });
}

}  // namespace wendril
