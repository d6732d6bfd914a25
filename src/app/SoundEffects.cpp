/*
 * Plays the start and stop cues through callbacks gated by a condition asked at each call. Without
 * a given callback, the constructor builds one that replays the named sound.
 */
#include "app/SoundEffects.h"

#include "platform/SystemSounds.h"

namespace wendril {

SoundEffects::SoundEffects(SystemSounds* sounds, std::function<bool()> isEnabled, std::function<void()> startPlayer,
                           std::function<void()> stopPlayer)
    : startSound(sounds ? sounds->named(startSoundName) : nullptr),
      stopSound(sounds ? sounds->named(stopSoundName) : nullptr),
      isEnabled(std::move(isEnabled)),
      startPlayer(startPlayer ? std::move(startPlayer) : defaultPlayer(startSound)),
      stopPlayer(stopPlayer ? std::move(stopPlayer) : defaultPlayer(stopSound)) {}

void SoundEffects::playStart() {
  // An empty `isEnabled` counts as off, so neither cue plays without one.
  if (isEnabled && isEnabled() && startPlayer) startPlayer();
}

void SoundEffects::playStop() {
  if (isEnabled && isEnabled() && stopPlayer) stopPlayer();
}

std::function<void()> SoundEffects::defaultPlayer(const std::shared_ptr<SystemSound>& sound) {
  // Holding the sound weakly keeps a copied player from prolonging its life; a null sound makes
  // `lock()` fail, hence silence.
  return [weak = std::weak_ptr<SystemSound>(sound)] {
    if (const std::shared_ptr<SystemSound> held = weak.lock()) {
      held->stop();
      held->play();
    }
  };
}

}  // namespace wendril
