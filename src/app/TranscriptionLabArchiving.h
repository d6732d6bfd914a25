#pragma once

#include <QByteArray>
#include <QDateTime>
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
  QString audioFileName;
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
};

// Keeps dictations, with their audio, for the Transcription Lab.
class TranscriptionLabArchiving {
 public:
  virtual ~TranscriptionLabArchiving() = default;
  // Stores the entry and writes `wavData` under its audio file name; the error's description
  // when that failed.
  virtual std::optional<QString> save(const TranscriptionLabEntry& entry, const QByteArray& wavData,
                                      std::optional<double> transcriptionDuration,
                                      std::optional<double> cleanupDuration) = 0;
};

}  // namespace wendril
