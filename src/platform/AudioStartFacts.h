#pragma once

namespace wendril {

// What an audio engine knew of its last start when it stopped: a hold that gave no audio at all
// is told from these, so that a microphone that works is not blamed for a silent server.
struct AudioStartFacts {
  // Whether the audio system took the start before the stop, and how many seconds after the
  // start call it did.
  bool serverAnswered = true;
  double serverAnswerSeconds = 0;
  // Whether the engine had any audio from the input before this start.
  bool audioBefore = false;
  // Whether the input was asleep (suspended) at the start.
  bool sourceSuspended = false;
  // Whether the stream kept ready was renewed since the recording before.
  bool streamRenewed = false;

  bool operator==(const AudioStartFacts&) const = default;
};

}  // namespace wendril
