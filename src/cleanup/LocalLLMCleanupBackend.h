#pragma once

#include "cleanup/CleanupBackend.h"
#include "cleanup/TextCleaningManaging.h"

namespace wendril {

// The cleanup backend of this system: hands every call to the local model engine.
class LocalLLMCleanupBackend final : public CleanupBackend {
 public:
  explicit LocalLLMCleanupBackend(TextCleaningManaging& cleanupManager) : cleanupManager(cleanupManager) {}

  QCoro::Task<QString> clean(QString userMessage, QString systemPrompt,
                             std::optional<LocalCleanupModelKind> modelKind) override;

  TextCleaningManaging& cleanupManager;
};

}  // namespace wendril
