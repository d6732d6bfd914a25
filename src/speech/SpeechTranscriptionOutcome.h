#pragma once

#include <QString>
#include <optional>

#include "platform/DomainError.h"

namespace wendril {

// What one batch transcription gave: the text (none when nothing was recognised), and the
// engine's failure when it failed rather than heard nothing.
struct SpeechTranscriptionOutcome {
  std::optional<QString> text;
  std::optional<DomainError> failure;
};

}  // namespace wendril
