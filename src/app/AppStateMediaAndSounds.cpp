/*
 * Connects the hooks for pausing media and playing the start and stop sounds to two helpers, each
 * built on first use and then kept.
 */
#include <QPointer>

#include "app/AppState.h"
#include "app/MediaPlaybackController.h"
#include "app/SoundEffects.h"

namespace wendril {

void AppState::installMediaAndSounds(MediaRemote* remote, SystemSounds* sounds) {
  // Must be set before a helper is first used: each takes its pointer when built, and a later
  // install does not reach it.
  mediaRemote = remote;
  systemSounds = sounds;
  pauseMedia = [this] { mediaPlaybackController().pause(); };
  playStartSound = [this] { soundEffects().playStart(); };
  playStopSound = [this] { soundEffects().playStop(); };
}

MediaPlaybackController& AppState::mediaPlaybackController() {
  if (!lazyMediaPlaybackController) {
    lazyMediaPlaybackController = std::make_unique<MediaPlaybackController>(
        [self = QPointer<AppState>(this)] { return self ? self->pauseMediaWhileRecording() : true; }, mediaRemote);
  }
  return *lazyMediaPlaybackController;
}

SoundEffects& AppState::soundEffects() {
  if (!lazySoundEffects) {
    lazySoundEffects = std::make_unique<SoundEffects>(
        systemSounds, [self = QPointer<AppState>(this)] { return self ? self->playSounds() : true; });
  }
  return *lazySoundEffects;
}

}  // namespace wendril
