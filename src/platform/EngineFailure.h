#pragma once

#include <QString>

#include "platform/DomainError.h"

namespace wendril {

// Causes an engine attaches (as `underlying`) to its own error, for callers that act on them.
// `modelFileDamaged` and `noChatTemplate` lie in the model file, not in the engine: a fresh copy
// of a downloaded file may work. Their message is the file's path.
struct EngineFailure {
  static inline const QString domain = QStringLiteral("Wendril.EngineFailure");
  enum Code { modelFileDamaged = 1, noChatTemplate = 2, engineCrashed = 3 };

  static DomainError make(Code code, QString message = {}) { return DomainError(domain, code, std::move(message)); }
  // The cause of `code` in `error` or in what caused it; null when there is none.
  static const DomainError* find(const DomainError& error, Code code) {
    for (const DomainError* cause = &error; cause; cause = cause->underlying.get()) {
      if (cause->domain == domain && cause->code == code) return cause;
    }
    return nullptr;
  }
};

}  // namespace wendril
