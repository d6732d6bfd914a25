#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "platform/CancellationToken.h"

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

// Runs `operation` with `cancellation`, which is also cancelled once `limit` has passed.
// Whatever happens, it returns only after the operation has ended: with its text when it
// finished first, otherwise by throwing TimeLimitExceeded (the operation's own late result or
// error is dropped). The operation's errors are rethrown unchanged.
QCoro::Task<QString> withTimeout(
    std::chrono::milliseconds limit, std::function<QCoro::Task<QString>(std::shared_ptr<CancellationToken>)> operation,
    std::shared_ptr<CancellationToken> cancellation = std::make_shared<CancellationToken>());

}  // namespace wendril
