#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/CancellationToken.h"
#include "platform/Scheduler.h"

namespace wendril {

// Thrown by withTimeout when the limit passed first.
class TimeLimitExceeded : public std::exception {
 public:
  explicit TimeLimitExceeded(std::chrono::milliseconds limit);
  const QString& description() const { return text; }
  const char* what() const noexcept override { return utf8.constData(); }

 private:
  QString text;
  QByteArray utf8;
};

namespace detail {

template <typename T>
struct TimeoutRace {
  QPromise<void> decided;
  bool isDecided = false;
  bool timedOut = false;
  std::optional<T> value;
  std::exception_ptr failure;

  void decide() {
    if (isDecided) return;
    isDecided = true;
    decided.finish();
  }
};

// The operation, run to its end whoever wins the race.
template <typename T>
QCoro::Task<> runToTheEnd(std::function<QCoro::Task<T>(std::shared_ptr<CancellationToken>)> operation,
                          std::shared_ptr<CancellationToken> cancellation, std::shared_ptr<TimeoutRace<T>> race) {
  try {
    T value = co_await operation(cancellation);
    if (!race->isDecided) race->value = std::move(value);
  } catch (...) {
    if (!race->isDecided) race->failure = std::current_exception();
  }
  race->decide();
}

}  // namespace detail

// Runs `operation` with `cancellation`. Whichever comes first decides: the operation's end (its
// value, or its error rethrown), or `limit` passing on `scheduler` (TimeLimitExceeded, thrown at
// once, after cancelling `cancellation`). An operation that outlives its limit runs on to its own
// end with nobody waiting for it; it owns whatever it holds until then. `onTimeLimit` runs when
// the limit decides, before the caller hears of it. Main thread.
template <typename T>
QCoro::Task<T> withTimeout(std::chrono::milliseconds limit,
                           std::function<QCoro::Task<T>(std::shared_ptr<CancellationToken>)> operation,
                           std::shared_ptr<CancellationToken> cancellation = std::make_shared<CancellationToken>(),
                           Scheduler& scheduler = Scheduler::main(), std::function<void()> onTimeLimit = {}) {
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  race->decided.start();
  const QFuture<void> decided = race->decided.future();
  scheduler.schedule(double(limit.count()) / 1000.0, [race, cancellation, onTimeLimit] {
    if (race->isDecided) return;
    race->timedOut = true;
    if (onTimeLimit) onTimeLimit();
    race->decide();
    cancellation->cancel();
  });
  detail::runToTheEnd<T>(std::move(operation), cancellation, race);
  co_await decided;
  if (race->timedOut) throw TimeLimitExceeded(limit);
  if (race->failure) std::rethrow_exception(race->failure);
  co_return std::move(*race->value);
}

}  // namespace wendril
