#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "speech/DiarizationSummary.h"
#include "speech/SpeakerTaggedTranscript.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

// What a transcription rerun of an archived dictation gives.
struct TranscriptionLabTranscriptionResult {
  QString rawTranscription;
  std::optional<DiarizationSummary> diarizationSummary;
  std::optional<SpeakerTaggedTranscript> speakerTaggedTranscript;
  QList<TranscriptionLabSpeakerProfile> speakerProfiles;

  bool operator==(const TranscriptionLabTranscriptionResult&) const = default;
};

// The exchange with the cleanup model in a cleanup rerun.
struct TranscriptionLabCleanupTranscript {
  QString prompt;
  QString inputText;
  std::optional<QString> rawModelOutput;

  bool operator==(const TranscriptionLabCleanupTranscript&) const = default;
};

// What a cleanup rerun gives.
struct TranscriptionLabCleanupResult {
  QString correctedTranscription;
  bool cleanupUsedFallback = false;
  std::optional<TranscriptionLabCleanupTranscript> transcript;

  bool operator==(const TranscriptionLabCleanupResult&) const = default;
};

}  // namespace wendril
