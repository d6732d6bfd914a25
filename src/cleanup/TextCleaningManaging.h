#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// The cleanup engine's generation, as the local backend sees it.
class TextCleaningManaging {
 public:
  virtual ~TextCleaningManaging() = default;

  // One cleanup generation (absent prompt: the default cleanup prompt; absent kind: the
  // selected kind). Returns the trimmed answer; throws CleanupBackendError.
  virtual QCoro::Task<QString> cleanup(QString userMessage, std::optional<QString> systemPrompt,
                                       std::optional<LocalCleanupModelKind> modelKind) = 0;
};

}  // namespace wendril
