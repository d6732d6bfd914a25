#include "platform/linux/HostEngineCalls.h"

#include <QFile>
#include <algorithm>

#include "platform/EngineFailure.h"

namespace wendril {

DomainError engineDomainError(const EngineError& error) {
  std::shared_ptr<const DomainError> cause;
  if (error.code == EngineErrorCode::timedOut) cause = std::make_shared<DomainError>(DomainError::timedOut());
  if (error.code == EngineErrorCode::cancelled) cause = std::make_shared<DomainError>(DomainError::cancelled());
  if (error.code == EngineErrorCode::modelFileInvalid)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, error.file));
  if (error.code == EngineErrorCode::hostDied)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::engineCrashed));
  return DomainError(QString::fromLatin1(engineHostErrorDomain), int(error.code) + 1, error.message, std::move(cause));
}

DomainError engineHostGoneError() {
  return engineDomainError({EngineErrorCode::hostUnavailable, QStringLiteral("The engine host is gone.")});
}

DomainError noDiarizationModelsError() {
  return engineDomainError({EngineErrorCode::modelFileMissing, QStringLiteral("No diarization models are available.")});
}

DomainError modelLoadError(EngineError error, std::initializer_list<QString> downloads) {
  if (error.code == EngineErrorCode::modelFileInvalid &&
      std::find(downloads.begin(), downloads.end(), error.file) != downloads.end() && QFile::remove(error.file)) {
    error.message += QStringLiteral(" The file was removed and will be downloaded again.");
  }
  return engineDomainError(error);
}

}  // namespace wendril
