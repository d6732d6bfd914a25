/*
 * Maps the runner's error cases to DomainErrors and back; the two switches share the codes 0 to 2,
 * so a code changed in one must change in the other.
 */
#include "lab/TranscriptionLabRunnerError.h"

namespace wendril {

DomainError makeTranscriptionLabRunnerError(TranscriptionLabRunnerError error) {
  const QString domain = QString::fromLatin1(transcriptionLabRunnerErrorDomain);
  switch (error) {
    case TranscriptionLabRunnerError::pipelineBusy:
      return {domain, 0, QStringLiteral("Wendril is busy with another transcription. Try again in a moment.")};
    case TranscriptionLabRunnerError::missingAudio:
      return {domain, 1, QStringLiteral("This recording has no audio to transcribe.")};
    case TranscriptionLabRunnerError::transcriptionFailed:
      return {domain, 2, QStringLiteral("The transcription gave no text.")};
  }
  // Reached only by a value outside the enum; the reverse mapping gives nothing for -1.
  return {domain, -1, QString()};
}

std::optional<TranscriptionLabRunnerError> transcriptionLabRunnerError(const DomainError& error) {
  // Another domain may use the same numbers, so the code counts only after the domain matches.
  if (error.domain != QLatin1String(transcriptionLabRunnerErrorDomain)) return std::nullopt;
  switch (error.code) {
    case 0:
      return TranscriptionLabRunnerError::pipelineBusy;
    case 1:
      return TranscriptionLabRunnerError::missingAudio;
    case 2:
      return TranscriptionLabRunnerError::transcriptionFailed;
    default:
      return std::nullopt;
  }
}

}  // namespace wendril
