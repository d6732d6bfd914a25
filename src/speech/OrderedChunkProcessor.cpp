/*
 * Runs work through one shared serial queue, where each queued item checks a shared abandoned flag
 * just before it starts.
 */
#include "speech/OrderedChunkProcessor.h"

#include <QPromise>
#include <atomic>

#include "speech/FutureCallbacks.h"

namespace wendril {

OrderedChunkProcessor::OrderedChunkProcessor()
    : queue(std::make_shared<SerialQueue>(QStringLiteral("Wendril.OrderedChunkProcessor.queue"))),
      abandoned(std::make_shared<std::atomic<bool>>(false)) {}

OrderedChunkProcessor::~OrderedChunkProcessor() {
  abandoned->store(true);
  // The flag is already up, so items that have not started yet do nothing while the queue is torn
  // down.
  runInBackground([queue = std::move(queue)]() mutable { queue.reset(); });
}

void OrderedChunkProcessor::enqueue(std::function<void()> work) {
  queue->async([abandoned = abandoned, work = std::move(work)] {
    if (!abandoned->load()) work();
  });
}

QFuture<void> OrderedChunkProcessor::waitForDrain() {
  auto promise = makeStartedPromise<void>();
  // This marker queues behind the earlier items, so its turn comes only after them.
  queue->async([promise] { promise->finish(); });
  return promise->future();
}

}  // namespace wendril
