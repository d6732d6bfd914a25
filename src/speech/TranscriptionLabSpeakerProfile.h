#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace wendril {

// One speaker of one Transcription Lab entry, possibly linked to a recognised voice.
struct TranscriptionLabSpeakerProfile {
  QUuid entryID;
  // Unique within one entry.
  QString speakerID;
  QString displayName;
  bool isMe = false;
  std::optional<QUuid> recognizedVoiceID;
  QString evidenceTranscript;

  bool operator==(const TranscriptionLabSpeakerProfile&) const = default;
};

}  // namespace wendril
