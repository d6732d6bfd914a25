#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace wendril {

class SystemSound;
class SystemSounds;

// The short sounds at the start and the stop of a recording. A sound the theme lacks is skipped.
class SoundEffects {
 public:
  // Theme sounds chosen to be short and tell start and stop apart.
  static inline const QString startSoundName = QStringLiteral("device-added");
  static inline const QString stopSoundName = QStringLiteral("device-removed");

  // `sounds` may be null (no sound on this desktop). A player not given plays its sound from the start.
  SoundEffects(SystemSounds* sounds, std::function<bool()> isEnabled, std::function<void()> startPlayer = {},
               std::function<void()> stopPlayer = {});

  // Each plays when `isEnabled` says so, asked every time.
  void playStart();
  void playStop();

  std::shared_ptr<SystemSound> startSound;
  std::shared_ptr<SystemSound> stopSound;
  std::function<bool()> isEnabled;
  std::function<void()> startPlayer;
  std::function<void()> stopPlayer;

  // Restarts a sound still playing rather than letting the new play be lost; nothing once the sound is gone.
  static std::function<void()> defaultPlayer(const std::shared_ptr<SystemSound>& sound);
};

}  // namespace wendril
