#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace wendril {

// The record of one speaker-filtering decision: the spans the diariser found and which were
// kept, the merged kept stretches, the target speaker and whether the whole recording is used.
struct DiarizationSummary {
  struct Span {
    QString speakerID;
    double startTime = 0;
    double endTime = 0;
    bool isKept = false;

    bool operator==(const Span&) const = default;
    // Whether both times are finite numbers; other spans are refused wherever spans come in.
    bool hasFiniteTimes() const;
  };

  struct MergedSpan {
    double startTime = 0;
    double endTime = 0;

    bool operator==(const MergedSpan&) const = default;
  };

  enum class FallbackReason {
    noUsableSpeakerSpans,
    noSpeakerReachedThreshold,
    ambiguousDominantSpeaker,
    singleDetectedSpeaker,
    insufficientKeptAudio,
    filteredAudioExtractionFailed,
    emptyFilteredTranscription,
  };

  QList<Span> spans;
  QList<MergedSpan> mergedKeptSpans;
  std::optional<QString> targetSpeakerID;
  double targetSpeakerDuration = 0;
  double keptAudioDuration = 0;
  bool usedFallback = false;
  std::optional<FallbackReason> fallbackReason;

  bool operator==(const DiarizationSummary&) const = default;

  // What a coordinator without a finishing step reports: nothing found, the whole recording used.
  static DiarizationSummary emptyFallback();

  static QString rawValue(FallbackReason reason);
  static std::optional<FallbackReason> fallbackReasonFromRaw(const QString& raw);

  QJsonObject toJson() const;
  // Nothing when a required key is missing, a value has the wrong type or the reason is unknown.
  static std::optional<DiarizationSummary> fromJson(const QJsonValue& json);
};

}  // namespace wendril
