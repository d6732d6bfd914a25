#pragma once

#include <QFuture>
#include <atomic>
#include <functional>
#include <memory>

#include "core/SerialQueue.h"

namespace wendril {

// Runs work one item at a time, in submission order, on its own thread; whoever enqueues never
// waits for the work.
class OrderedChunkProcessor {
 public:
  OrderedChunkProcessor();
  // Work still queued is skipped; the queue's thread is joined in the background, so dropping an
  // abandoned recording never waits for a diarizer.
  ~OrderedChunkProcessor();
  OrderedChunkProcessor(const OrderedChunkProcessor&) = delete;
  OrderedChunkProcessor& operator=(const OrderedChunkProcessor&) = delete;

  // Queues the work and returns at once.
  void enqueue(std::function<void()> work);
  // Finishes when every item enqueued before the call has run.
  QFuture<void> waitForDrain();

 private:
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<std::atomic<bool>> abandoned;
};

}  // namespace wendril
