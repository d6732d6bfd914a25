/*
 * Feeds audio chunks to a streaming diarizer and turns the speaker segments it reports into
 * sorted, labelled spans. Long audio can first be cut by splitIntoChunks();
 * processDiarizationChunk() blocks on each chunk, while collectDiarizationSpans() answers through
 * a future once the timeline is final. Failures go to the optional debug logger and not to the
 * caller, who sees a skipped chunk or an empty list.
 */
#include "speech/StreamingDiarization.h"

#include <algorithm>
#include <cmath>

#include "speech/FutureCallbacks.h"

namespace wendril {

void StreamingDiarization::processDiarizationChunk(const std::vector<float>& samples, StreamingDiarizer& diarizer,
                                                   const DebugLogger& debugLogger) {
  QFuture<Result<void>> processed = diarizer.processChunk(samples);
  processed.waitForFinished();
  // Holds nothing when the future gave no result, which is why the reason below has a wording for
  // that case too.
  std::optional<Result<void>> outcome = resultOf(processed);
  if (outcome && outcome->ok()) return;
  const QString reason = outcome ? outcome->error().message : QStringLiteral("The diarizer dropped the chunk.");
  if (debugLogger)
    debugLogger(DebugLogCategory::model, QStringLiteral("Speaker filtering diarization chunk failed: ") + reason);
}

QFuture<QList<DiarizationSummary::Span>> StreamingDiarization::collectDiarizationSpans(
    std::shared_ptr<StreamingDiarizer> diarizer, DebugLogger debugLogger) {
  auto promise = makeStartedPromise<QList<DiarizationSummary::Span>>();
  whenFinished(diarizer->finalizeTimeline(), [promise,
                                              debugLogger](const QFuture<Result<QList<DiarizerSpeakerSegment>>>& done) {
    std::optional<Result<QList<DiarizerSpeakerSegment>>> outcome = resultOf(done);
    if (outcome && outcome->ok()) return fulfil(promise, makeDiarizationSpans(outcome->value()));
    if (debugLogger) {
      const QString reason = outcome ? outcome->error().message : QStringLiteral("The diarizer gave no timeline.");
      debugLogger(DebugLogCategory::model, QStringLiteral("Speaker filtering diarization timeline failed: ") + reason);
    }
    // The promise is fulfilled on failure as well, or whoever waits for the spans would wait
    // forever.
    fulfil(promise, QList<DiarizationSummary::Span>());
  });
  return promise->future();
}

QList<DiarizationSummary::Span> StreamingDiarization::makeDiarizationSpans(
    const QList<DiarizerSpeakerSegment>& segments) {
  QList<DiarizationSummary::Span> spans;
  for (const DiarizerSpeakerSegment& segment : segments) {
    // Frames become seconds: start frame 25 at 0.08 s a frame is 2.0 s.
    const float start = static_cast<float>(segment.startFrame) * segment.frameDurationSeconds;
    const float end = static_cast<float>(segment.endFrame) * segment.frameDurationSeconds;
    // Dropped before the sort, since a NaN time would break the strict ordering that the
    // comparison must give.
    if (!std::isfinite(start) || !std::isfinite(end)) continue;
    spans.append({QStringLiteral("Speaker ") + QString::number(segment.speakerIndex), static_cast<double>(start),
                  static_cast<double>(end), false});
  }
  // Spans with equal start and end keep the order in which the diarizer listed them.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    if (a.startTime != b.startTime) return a.startTime < b.startTime;
    return a.endTime < b.endTime;
  });
  return spans;
}

std::vector<std::vector<float>> StreamingDiarization::splitIntoChunks(const std::vector<float>& samples,
                                                                      qint64 chunkLength) {
  std::vector<std::vector<float>> chunks;
  if (chunkLength <= 0 || samples.empty()) return chunks;
  for (size_t start = 0; start < samples.size(); start += static_cast<size_t>(chunkLength)) {
    // Ten samples with a chunk length of 4 give [0, 4), [4, 8) and [8, 10); the minimum keeps the
    // last piece inside the buffer.
    const size_t end = std::min(samples.size(), start + static_cast<size_t>(chunkLength));
    chunks.emplace_back(samples.begin() + static_cast<qint64>(start), samples.begin() + static_cast<qint64>(end));
  }
  return chunks;
}

}  // namespace wendril
