#pragma once

#include <QFuture>
#include <QList>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// One stretch of one speaker, in the diarizer's frames.
struct DiarizerSpeakerSegment {
  int speakerIndex = 0;
  qint64 startFrame = 0;
  qint64 endFrame = 0;
  float frameDurationSeconds = 0;

  bool operator==(const DiarizerSpeakerSegment&) const = default;
};

// The speech toolkit's streaming diarizer for one run. Calls may come from any thread, return at
// once and never do the work on the caller's thread; the futures may finish on any thread.
// Calls are made one at a time: processChunk..., finalizeTimeline, cleanup.
class StreamingDiarizer {
 public:
  virtual ~StreamingDiarizer() = default;

  // Feeds the next 16 kHz mono chunk, in recording order.
  virtual QFuture<Result<void>> processChunk(const std::vector<float>& samples) = 0;
  // Closes the timeline and returns every speaker's segments, speaker after speaker.
  virtual QFuture<Result<QList<DiarizerSpeakerSegment>>> finalizeTimeline() = 0;
  // Releases the diarizer's resources; nothing may follow.
  virtual QFuture<void> cleanup() = 0;
};

}  // namespace wendril
