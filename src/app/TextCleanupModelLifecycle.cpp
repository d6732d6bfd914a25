/*
 * Forwards the coordinator's model requests to the manager and turns its asynchronous cancellation
 * into a bounded wait.
 */
#include "app/TextCleanupModelLifecycle.h"

#include <QEventLoop>
#include <QTimer>

#include "cleanup/TextCleanupManager.h"

namespace wendril {

QCoro::Task<> TextCleanupModelLifecycle::ensureSelectedModelLoaded() {
  co_await manager.ensureModelLoaded(manager.selectedCleanupModelKind());
}

void TextCleanupModelLifecycle::unloadModels() { manager.unloadModels(); }

bool TextCleanupModelLifecycle::cancelGenerationAndWait(std::chrono::milliseconds limit) {
  manager.cancelGeneration();
  // A generation that ended inside the cancel call has already signalled, so entering the loop
  // would wait out the whole limit.
  if (!manager.isGenerating()) return true;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&manager, &TextCleanupManager::generationEnded, &loop, &QEventLoop::quit);
  deadline.start(limit);
  loop.exec();
  // Either the signal or the deadline may have ended the loop, so the state is asked again.
  return !manager.isGenerating();
}

void TextCleanupModelLifecycle::shutdownBackend() { manager.releaseBackend(); }

}  // namespace wendril
