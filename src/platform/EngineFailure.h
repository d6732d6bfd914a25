#pragma once

#include <QString>
#include <QStringList>

#include "platform/DomainError.h"

namespace wendril {

// Causes an engine attaches (as `underlying`) to its own error, for callers that act on them.
// `modelFileDamaged` and `noChatTemplate` lie in the model files, not in the engine: a fresh copy
// of a downloaded file may work. Their message names the files at fault, one path a line; it is
// empty when the engine refused the load without saying which of its files it was.
struct EngineFailure {
  static inline const QString domain = QStringLiteral("Wendril.EngineFailure");
  enum Code { modelFileDamaged = 1, noChatTemplate = 2, engineCrashed = 3 };

  static DomainError make(Code code, QString message = {}) { return DomainError(domain, code, std::move(message)); }
  // The files a cause names; empty when any file of the load may be at fault.
  static QStringList files(const DomainError& cause) {
    return cause.message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The cause of a failure that lies in the model files, if `error` has one.
  static const DomainError* fileFault(const DomainError& error) {
    if (const DomainError* damaged = find(error, modelFileDamaged)) return damaged;
    return find(error, noChatTemplate);
  }
  // The cause of `code` in `error` or in what caused it; null when there is none.
  static const DomainError* find(const DomainError& error, Code code) {
    for (const DomainError* cause = &error; cause; cause = cause->underlying.get()) {
      if (cause->domain == domain && cause->code == code) return cause;
    }
    return nullptr;
  }
};

}  // namespace wendril
