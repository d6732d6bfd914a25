#include "cleanup/WithTimeout.h"

#include <QTimer>

namespace wendril {

TimeLimitExceeded::TimeLimitExceeded(std::chrono::milliseconds limit)
    : text(QStringLiteral("The generation took longer than %1 seconds and was stopped.")
               .arg(QString::number(double(limit.count()) / 1000.0))),
      utf8(text.toUtf8()) {}

QCoro::Task<QString> withTimeout(std::chrono::milliseconds limit,
                                 std::function<QCoro::Task<QString>(std::shared_ptr<CancellationToken>)> operation,
                                 std::shared_ptr<CancellationToken> cancellation) {
  auto timedOut = std::make_shared<bool>(false);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [cancellation, timedOut] {
    *timedOut = true;
    cancellation->cancel();
  });
  timer.start(limit);

  QString text;
  std::exception_ptr failure;
  try {
    text = co_await operation(cancellation);
  } catch (...) {
    failure = std::current_exception();
  }
  timer.stop();
  if (*timedOut) throw TimeLimitExceeded(limit);
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

}  // namespace wendril
