/*
 * Queues a reply's events between producer and consumer: yield() and finish() fire updated(),
 * which wakes a waiting next().
 */
#include "cleanup/ProviderEventStream.h"

#include <qcoro/qcorosignal.h>

namespace wendril {

ProviderEventStream::ProviderEventStream(QObject* parent) : QObject(parent) {}

ProviderEventStream::~ProviderEventStream() {
  // Emptied before the call, so the handler cannot run twice.
  if (!ended && onTermination) std::exchange(onTermination, nullptr)();
}

QCoro::Task<std::optional<ProviderEvent>> ProviderEventStream::next() {
  while (pending.isEmpty() && !ended) co_await qCoro(this, &ProviderEventStream::updated);
  co_return takeNext();
}

std::optional<ProviderEvent> ProviderEventStream::takeNext() {
  if (pending.isEmpty()) return std::nullopt;
  return pending.takeFirst();
}

void ProviderEventStream::cancel() {
  if (ended) return;
  // Set before the handler runs, so a yield() or finish() it triggers is ignored.
  ended = true;
  if (onTermination) std::exchange(onTermination, nullptr)();
  emit updated();
}

void ProviderEventStream::yield(ProviderEvent event) {
  if (ended) return;
  pending.append(std::move(event));
  emit updated();
}

void ProviderEventStream::finish(std::optional<ProviderStreamError> error) {
  if (ended) return;
  ended = true;
  // Dropped without running: the producer is done, nothing is left to stop.
  onTermination = nullptr;
  failure = std::move(error);
  emit updated();
}

}  // namespace wendril
