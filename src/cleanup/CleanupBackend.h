#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// Where the text cleaner sends a transcript to be rewritten by a language model.
class CleanupBackend {
 public:
  virtual ~CleanupBackend() = default;

  // Runs one cleanup of the user message under the system prompt with the given model
  // kind (absent: the engine's selected kind) and returns the model's answer, trimmed and
  // never empty. Throws CleanupBackendError; any other exception counts as unavailable.
  virtual QCoro::Task<QString> clean(QString userMessage, QString systemPrompt,
                                     std::optional<LocalCleanupModelKind> modelKind) = 0;
};

}  // namespace wendril
