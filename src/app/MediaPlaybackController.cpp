/*
 * Forwards a pause to the remote only after asking `enabled` afresh; an empty function or a null
 * remote sends nothing.
 */
#include "app/MediaPlaybackController.h"

#include "platform/MediaRemote.h"

namespace wendril {

MediaPlaybackController::MediaPlaybackController(std::function<bool()> enabled, MediaRemote* remote)
    : enabled(std::move(enabled)), sendCommand(remote) {}

void MediaPlaybackController::pause() {
  if (enabled && enabled() && sendCommand) sendCommand->sendPause();
}

}  // namespace wendril
