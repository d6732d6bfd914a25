#pragma once

#include <QFuture>
#include <QList>
#include <memory>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// A stretch of speech the voice-activity detector found, in seconds from the start of the audio.
struct VoiceActivitySegment {
  double start = 0;
  double end = 0;

  bool operator==(const VoiceActivitySegment&) const = default;
};

// The speech toolkit's offline diarizer, kept for the voice prints of speakers it computes.
// Calls may come from any thread and return at once; the futures may finish on any thread.
class OfflineDiarizer {
 public:
  virtual ~OfflineDiarizer() = default;

  // The speaker embedding of one speaker's 16 kHz mono audio.
  virtual QFuture<Result<std::vector<float>>> speakerEmbedding(const std::vector<float>& samples) = 0;
};

// What the speech toolkit offers for telling speakers apart after the fact: voice activity and the
// offline diarizer. Calls may come from any thread and return at once, never doing the work on the
// caller's thread; the futures may finish on any thread.
class SpeakerIdentityEngine {
 public:
  virtual ~SpeakerIdentityEngine() = default;

  // The speech segments of 16 kHz mono samples, in the detector's order, found by a new detector
  // with the toolkit's default settings.
  virtual QFuture<Result<QList<VoiceActivitySegment>>> detectSpeechSegments(const std::vector<float>& samples) = 0;
  // Makes the offline diarizer, downloading its models into the toolkit's own cache when absent.
  virtual QFuture<Result<std::shared_ptr<OfflineDiarizer>>> loadOfflineDiarizer() = 0;
};

}  // namespace wendril
