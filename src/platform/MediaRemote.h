#pragma once

namespace wendril {

// The desktop's media players, as far as a dictation needs them.
class MediaRemote {
 public:
  virtual ~MediaRemote() = default;
  // Tells every media player to pause, whether or not it plays; returns at once and never fails.
  virtual void sendPause() = 0;
};

}  // namespace wendril
