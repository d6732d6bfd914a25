#include "platform/linux/HostEngineCalls.h"

namespace wendril {

DomainError engineDomainError(const EngineError& error) {
  std::shared_ptr<const DomainError> cause;
  if (error.code == EngineErrorCode::timedOut) cause = std::make_shared<DomainError>(DomainError::timedOut());
  if (error.code == EngineErrorCode::cancelled) cause = std::make_shared<DomainError>(DomainError::cancelled());
  return DomainError(QString::fromLatin1(engineHostErrorDomain), int(error.code) + 1, error.message, std::move(cause));
}

DomainError engineHostGoneError() {
  return engineDomainError({EngineErrorCode::hostUnavailable, QStringLiteral("The engine host is gone.")});
}

}  // namespace wendril
