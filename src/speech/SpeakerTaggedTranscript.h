#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "speech/DiarizationSummary.h"

namespace wendril {

// A transcript cut into the spans of the speakers that diarisation told apart.
struct SpeakerTaggedTranscript {
  struct Segment {
    // "Speaker " and a number, as speaker tagging labels speakers.
    QString speakerID;
    // Seconds from the start of the recording.
    double startTime = 0;
    double endTime = 0;
    QString text;

    bool operator==(const Segment&) const = default;
  };

  QList<Segment> segments;

  bool operator==(const SpeakerTaggedTranscript&) const = default;
};

// What speaker tagging makes of a whole recording.
struct SpeakerTaggedTranscriptionResult {
  // The dominant speaker's text, when there is one.
  std::optional<QString> filteredTranscript;
  DiarizationSummary diarizationSummary;
  std::optional<SpeakerTaggedTranscript> speakerTaggedTranscript;

  bool operator==(const SpeakerTaggedTranscriptionResult&) const = default;
};

}  // namespace wendril
