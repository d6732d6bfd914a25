/*
 * Forwards each cleanup call unchanged to the text cleaning manager it was given and returns that
 * manager's result.
 */
#include "cleanup/LocalLLMCleanupBackend.h"

namespace wendril {

QCoro::Task<QString> LocalLLMCleanupBackend::clean(QString userMessage, QString systemPrompt,
                                                   std::optional<LocalCleanupModelKind> modelKind) {
  co_return co_await cleanupManager.cleanup(std::move(userMessage), std::move(systemPrompt), modelKind);
}

}  // namespace wendril
