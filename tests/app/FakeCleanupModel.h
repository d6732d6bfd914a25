/*
 * Stands in for the cleanup model so that tests can check the order of its lifecycle calls:
 * cancelGenerationAndWait clears generationRunning, and an unload or shutdown that comes before it
 * is logged as "while generating".
 */
#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <memory>

#include "app/CleanupModelLifecycle.h"

namespace wendril::test {

// A cleanup model whose calls are written down in order; a generation can be left running.
class FakeCleanupModel final : public CleanupModelLifecycle {
 public:
  QCoro::Task<> ensureSelectedModelLoaded() override {
    calls.append(QStringLiteral("ensureSelectedModelLoaded"));
    if (holdLoads) {
      // Started but not finished, the promise keeps this coroutine suspended at the co_await.
      heldLoad = std::make_shared<QPromise<void>>();
      heldLoad->start();
      co_await heldLoad->future();
    }
  }
  // Ends a load kept running by `holdLoads`.
  void finishHeldLoad() {
    // Moving the pointer out empties the member before finish can resume the waiting load, and
    // makes a call with no held load do nothing.
    if (auto load = std::move(heldLoad)) load->finish();
  }
  void unloadModels() override {
    calls.append(generationRunning ? QStringLiteral("unloadModels while generating") : QStringLiteral("unloadModels"));
  }
  bool cancelGenerationAndWait(std::chrono::milliseconds) override {
    calls.append(QStringLiteral("cancelGenerationAndWait"));
    generationRunning = false;
    return true;
  }
  void shutdownBackend() override {
    calls.append(generationRunning ? QStringLiteral("shutdownBackend while generating")
                                   : QStringLiteral("shutdownBackend"));
  }

  bool holdLoads = false;
  std::shared_ptr<QPromise<void>> heldLoad;
  bool generationRunning = false;
  QStringList calls;
};

}  // namespace wendril::test
