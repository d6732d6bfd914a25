#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace wendril {

// What matching one diarised speaker against the recognised voices starts from.
struct SpeakerIdentityInput {
  QString speakerID;
  // Seconds of this speaker's speech, overlaps counted once.
  double audioDuration = 0;
  // The speaker's own words, when a transcript was tagged.
  QString evidenceTranscript;
  // The voice print of the speaker's audio, when there was enough of it.
  std::optional<std::vector<float>> embedding;

  bool operator==(const SpeakerIdentityInput&) const = default;
};

}  // namespace wendril
