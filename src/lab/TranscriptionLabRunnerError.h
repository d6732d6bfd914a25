#pragma once

#include <optional>

#include "platform/DomainError.h"

namespace wendril {

// Why a rerun stage could not give a result (besides the audio's own read errors).
enum class TranscriptionLabRunnerError {
  // A live recording or another rerun holds the transcription pipeline.
  pipelineBusy,
  // The entry's audio holds no samples.
  missingAudio,
  // The transcription gave no text.
  transcriptionFailed,
};

inline constexpr const char* transcriptionLabRunnerErrorDomain = "Wendril.TranscriptionLabRunner";

// The error as a DomainError, with a message fit for the user.
DomainError makeTranscriptionLabRunnerError(TranscriptionLabRunnerError error);
// The case an error stands for, when it is one of the runner's.
std::optional<TranscriptionLabRunnerError> transcriptionLabRunnerError(const DomainError& error);

}  // namespace wendril
