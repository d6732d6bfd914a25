#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace wendril::test {

// A media player on a D-Bus connection, as MPRIS describes one: it answers Play and Pause and
// shows its PlaybackStatus. Registered under "org.mpris.MediaPlayer2.<suffix>".
class TestMprisPlayer final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)

 public:
  TestMprisPlayer(QDBusConnection connection, const QString& suffix, QObject* parent = nullptr);
  ~TestMprisPlayer() override;

  // Whether the name and the object were taken on the bus.
  bool registered() const { return isRegistered; }
  QString playbackStatus() const { return status; }
  int pauseCount() const { return pauses; }

 public slots:
  void Play() { status = QStringLiteral("Playing"); }
  void Pause() {
    ++pauses;
    status = QStringLiteral("Paused");
  }

 private:
  QDBusConnection connection;
  QString serviceName;
  QString status = QStringLiteral("Playing");
  int pauses = 0;
  bool isRegistered = false;
};

// A private session bus for one test: a dbus-daemon of its own, stopped with this object.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon could not be started.
  QString address() const { return busAddress; }
  // A new connection to the bus under a name of the test's choosing.
  QDBusConnection connect(const QString& name) const;

 private:
  qint64 pid = 0;
  QString busAddress;
  mutable QStringList opened;
};

}  // namespace wendril::test
