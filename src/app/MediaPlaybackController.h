#pragma once

#include <functional>

namespace wendril {

class MediaRemote;

// Pauses whatever media plays when a dictation starts; nothing is ever resumed.
class MediaPlaybackController {
 public:
  // `remote` may be null (no media control on this desktop): the pause then does nothing.
  MediaPlaybackController(std::function<bool()> enabled, MediaRemote* remote);

  // Sends the pause when `enabled` says so, whether or not anything plays.
  void pause();

  std::function<bool()> enabled;

 private:
  MediaRemote* sendCommand;
};

}  // namespace wendril
