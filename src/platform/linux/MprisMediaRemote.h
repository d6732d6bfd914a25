#pragma once

#include <QDBusConnection>
#include <QObject>

#include "platform/MediaRemote.h"

namespace wendril {

// Media players over MPRIS: the pause goes to every "org.mpris.MediaPlayer2.*" name on the bus.
// Lives on the main thread.
class MprisMediaRemote final : public QObject, public MediaRemote {
  Q_OBJECT

 public:
  static constexpr const char* playerNamePrefix = "org.mpris.MediaPlayer2.";
  static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

  explicit MprisMediaRemote(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  void sendPause() override;

 private:
  QDBusConnection bus;
};

}  // namespace wendril
