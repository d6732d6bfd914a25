#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "speech/DiarizationSummary.h"
#include "speech/RecordingTranscriptionSession.h"

namespace wendril {

// One transcribed stretch of one speaker.
struct SpeakerTaggedSegment {
  QString speakerID;
  double startTime = 0;
  double endTime = 0;
  QString text;

  bool operator==(const SpeakerTaggedSegment&) const = default;
};

// Holds a recording, and at its end decides from the diariser's spans whether one speaker
// dominates; if so cuts out and transcribes only that speaker's speech, otherwise reports why the
// whole recording is to be used. Never fails and logs nothing.
class SpeakerFilteringSession final : public std::enable_shared_from_this<SpeakerFilteringSession> {
 public:
  struct FinalizationResult {
    std::optional<QString> filteredTranscript;
    DiarizationSummary summary;
  };

  using FallbackReason = DiarizationSummary::FallbackReason;

  // Transcribes cut audio with the loaded model; callable from any thread.
  static std::shared_ptr<SpeakerFilteringSession> make(FullBufferTranscription transcribeFilteredAudio);

  // Appends one chunk (16 kHz mono) to the recording; an empty chunk does nothing.
  void append(const std::vector<float>& samples);
  // The decision over the spans of the recording so far. Spans with a non-finite time are refused.
  QFuture<FinalizationResult> finalize(QList<DiarizationSummary::Span> spans);
  // One transcript per stretch of a speaker, in the order given; nothing when none has text.
  QFuture<std::optional<QList<SpeakerTaggedSegment>>> transcribeTaggedSpans(QList<DiarizationSummary::Span> spans);

  // The samples under the merged spans, in order, cut at the recording's bounds; nothing when
  // there are none.
  std::optional<std::vector<float>> extractAudio(const QList<DiarizationSummary::MergedSpan>& spans) const;
  // Merges the kept spans, closing gaps up to mergeGapTolerance.
  QList<DiarizationSummary::MergedSpan> mergeKeptSpans(const QList<DiarizationSummary::Span>& spans) const;

  const int sampleRate = 16000;
  const double substantialSpeakerThreshold = 0.5;
  const double dominantSpeakerRatioThreshold = 1.25;
  const double minimumKeptAudioDuration = 0.75;
  const double mergeGapTolerance = 0.05;
  const FullBufferTranscription transcribeFilteredAudio;

 private:
  explicit SpeakerFilteringSession(FullBufferTranscription transcribeFilteredAudio);

  struct TaggedSpanGroup {
    QString speakerID;
    DiarizationSummary::MergedSpan span;
  };
  // The target speaker's ID, or why there is none.
  std::variant<QString, FallbackReason> selectTargetSpeaker(const QList<DiarizationSummary::Span>& spans) const;
  QList<TaggedSpanGroup> groupTaggedSpans(const QList<DiarizationSummary::Span>& spans) const;
  void transcribeGroups(std::shared_ptr<QList<TaggedSpanGroup>> groups, qsizetype next,
                        std::shared_ptr<QList<SpeakerTaggedSegment>> segments,
                        std::shared_ptr<QPromise<std::optional<QList<SpeakerTaggedSegment>>>> promise);

  mutable std::mutex stateLock;
  std::vector<float> recordedAudio;
};

}  // namespace wendril
