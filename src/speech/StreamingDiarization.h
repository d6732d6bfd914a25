#pragma once

#include <QFuture>
#include <QList>
#include <memory>
#include <vector>

#include "core/DebugLog.h"
#include "platform/StreamingDiarizer.h"
#include "speech/DiarizationSummary.h"

namespace wendril {

// Feeding a streaming diarizer and reading its speakers back as spans.
class StreamingDiarization {
 public:
  // Feeds one chunk and waits for the diarizer to take it; run on the queue that feeds the
  // diarizer, never on the audio or main thread. A failure is logged and the chunk skipped.
  static void processDiarizationChunk(const std::vector<float>& samples, StreamingDiarizer& diarizer,
                                      const DebugLogger& debugLogger);
  // The run's spans, sorted; empty (and logged) when the diarizer cannot give them.
  static QFuture<QList<DiarizationSummary::Span>> collectDiarizationSpans(std::shared_ptr<StreamingDiarizer> diarizer,
                                                                          DebugLogger debugLogger);
  // Spans labelled "Speaker <index>", sorted by start then end; segments whose times are not
  // finite are dropped.
  static QList<DiarizationSummary::Span> makeDiarizationSpans(const QList<DiarizerSpeakerSegment>& segments);
  // Consecutive pieces of `chunkLength` samples, the last one shorter; none for an empty buffer
  // or a length below 1.
  static std::vector<std::vector<float>> splitIntoChunks(const std::vector<float>& samples, qint64 chunkLength);
};

}  // namespace wendril
