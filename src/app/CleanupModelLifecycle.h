#pragma once

#include <QCoro/QCoroTask>
#include <chrono>

namespace wendril {

// What the coordinator does with the local cleanup model outside a dictation: load it when
// cleanup is turned on, drop it when turned off, and release the language-model backend
// when the app quits.
class CleanupModelLifecycle {
 public:
  virtual ~CleanupModelLifecycle() = default;

  // Downloads the selected model when it is missing and loads it; never fails: progress and
  // errors are the cleanup engine's own state.
  virtual QCoro::Task<> ensureSelectedModelLoaded() = 0;
  // Drops the loaded model.
  virtual void unloadModels() = 0;
  // Cancels the generation in flight, if any, and waits up to `limit` for it to end; true
  // when none runs any more.
  virtual bool cancelGenerationAndWait(std::chrono::milliseconds limit) = 0;
  // Releases the language-model backend; nothing of it may be used afterwards.
  virtual void shutdownBackend() = 0;
};

}  // namespace wendril
