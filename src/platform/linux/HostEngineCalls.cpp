/*
 * Turns the engine host's errors into the app's DomainError, attaching a cause where callers can
 * act on the kind of failure. A failed model load takes a longer path: refused downloads are first
 * renamed out of the way, then the error goes through the same conversion.
 */
#include "platform/linux/HostEngineCalls.h"

#include <QFile>
#include <algorithm>

#include "platform/EngineFailure.h"

namespace wendril {

QString faultyFiles(const EngineError& error) {
  // The single file wins over the list; several files are joined one per line.
  if (!error.file.isEmpty()) return error.file;
  return error.files.join(QLatin1Char('\n'));
}

DomainError engineDomainError(const EngineError& error) {
  std::shared_ptr<const DomainError> cause;
  if (error.code == EngineErrorCode::timedOut) cause = std::make_shared<DomainError>(DomainError::timedOut());
  if (error.code == EngineErrorCode::cancelled) cause = std::make_shared<DomainError>(DomainError::cancelled());
  if (error.code == EngineErrorCode::modelFileInvalid || error.code == EngineErrorCode::loadFailed)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, faultyFiles(error)));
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
  // Other failures, such as a time-out, do not put the file in doubt, so the downloads stay in
  // place.
  if (error.code != EngineErrorCode::modelFileInvalid && error.code != EngineErrorCode::loadFailed) {
    return engineDomainError(error);
  }
  QStringList faulty = error.file.isEmpty() ? error.files : QStringList{error.file};
  // An engine that could not say which file it refused may have refused any of them.
  if (faulty.isEmpty() && error.code == EngineErrorCode::loadFailed) faulty = QStringList(downloads);
  bool setAside = false;
  for (const QString& file : faulty) {
    // Only files named in the downloads are touched; a model from elsewhere is never renamed.
    if (std::find(downloads.begin(), downloads.end(), file) == downloads.end() || !QFile::exists(file)) continue;
    // QFile::rename does not overwrite, so a copy left by an earlier failure has to go first.
    QFile::remove(file + QStringLiteral(".damaged"));
    // The rename stands left of the || so that it still runs for later files once one has
    // succeeded.
    setAside = QFile::rename(file, file + QStringLiteral(".damaged")) || setAside;
  }
  if (setAside) error.message += QStringLiteral(" The file was set aside and will be downloaded again.");
  return engineDomainError(error);
}

}  // namespace wendril
