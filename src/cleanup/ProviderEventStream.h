#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "cleanup/ProviderEvent.h"
#include "cleanup/ProviderStreamError.h"

namespace wendril {

// The events of one streamed reply, buffered without limit so a slow consumer never stalls the
// producer. It ends exactly once: finished, failed, or cancelled by the consumer. Cancelling, or
// destroying the stream, runs the termination handler, which stops the work behind it.
// Lives on the thread that made it.
class ProviderEventStream final : public QObject {
  Q_OBJECT

 public:
  explicit ProviderEventStream(QObject* parent = nullptr);
  ~ProviderEventStream() override;

  // The next event, waiting for one while the stream runs; nothing once it has ended and every
  // event was taken (error() then tells how it ended).
  QCoro::Task<std::optional<ProviderEvent>> next();
  // The next buffered event, without waiting.
  std::optional<ProviderEvent> takeNext();
  // Whether the producer is done; buffered events may remain.
  bool hasEnded() const { return ended; }
  // Ended and drained.
  bool isDone() const { return ended && pending.isEmpty(); }
  // The failure the stream ended with, if any.
  const std::optional<ProviderStreamError>& error() const { return failure; }
  // The consumer is gone: stops the work and ends the stream without error. No event arrives after it.
  void cancel();

  // Producer side. Events and the end after the stream has ended are ignored.
  void yield(ProviderEvent event);
  void finish(std::optional<ProviderStreamError> error = std::nullopt);
  // Runs at most once, when the consumer cancels or drops the stream before it ended.
  void setOnTermination(std::function<void()> handler) { onTermination = std::move(handler); }

 signals:
  // An event was buffered or the stream ended.
  void updated();

 private:
  QList<ProviderEvent> pending;
  std::optional<ProviderStreamError> failure;
  std::function<void()> onTermination;
  bool ended = false;
};

}  // namespace wendril
