#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace wendril {

// How long the transcription and the cleanup of an archived dictation took, in seconds.
struct TranscriptionLabStageTimings {
  std::optional<double> transcriptionDuration;
  std::optional<double> cleanupDuration;

  bool operator==(const TranscriptionLabStageTimings&) const = default;

  // Absent durations are left out; nothing when one is not finite.
  std::optional<QJsonObject> toJson() const;
  // Nothing when the value is not an object or a present duration is not a number.
  static std::optional<TranscriptionLabStageTimings> fromJson(const QJsonValue& json);
};

}  // namespace wendril
