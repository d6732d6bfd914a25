#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

#include "capture/OCRContext.h"
#include "speech/DiarizationSummary.h"

namespace wendril {

// One dictation kept for the Transcription Lab: the recording's metadata and what was made
// of it. Texts are absent when nothing was recognised.
struct TranscriptionLabEntry {
  QUuid id;
  QDateTime createdAt;
  // "<UUID>.wav" inside the Lab's audio folder.
  QString audioFileName;
  // Seconds.
  double audioDuration = 0.0;
  std::optional<OCRContext> windowContext;
  std::optional<QString> rawTranscription;
  std::optional<QString> correctedTranscription;
  QString speechModelID;
  QString cleanupModelName;
  bool cleanupUsedFallback = false;
  bool speakerFilteringEnabled = false;
  bool speakerFilteringRan = false;
  bool speakerFilteringUsedFallback = false;
  std::optional<DiarizationSummary> diarizationSummary;

  bool operator==(const TranscriptionLabEntry&) const = default;

  // The stored object; optional fields are left out when absent. Nothing when a number is not
  // finite, which the format cannot hold.
  std::optional<QJsonObject> toJson() const;
  // Nothing when a required key is missing or any value has the wrong type; null reads as absent.
  static std::optional<TranscriptionLabEntry> fromJson(const QJsonValue& json);
};

}  // namespace wendril
