#pragma once

#include "app/CleanupModelLifecycle.h"

namespace wendril {

class TextCleanupManager;

// The coordinator's hold on the local cleanup model, through its cleanup engine. Main thread
// only.
class TextCleanupModelLifecycle final : public CleanupModelLifecycle {
 public:
  explicit TextCleanupModelLifecycle(TextCleanupManager& manager) : manager(manager) {}

  QCoro::Task<> ensureSelectedModelLoaded() override;
  void unloadModels() override;
  // Runs the event loop while it waits: the generation ends on this thread.
  bool cancelGenerationAndWait(std::chrono::milliseconds limit) override;
  void shutdownBackend() override;

 private:
  TextCleanupManager& manager;
};

}  // namespace wendril
