/*
 * Builds the timeout error's text once, in seconds (1500 ms reads "1.5") and also as UTF-8, whose
 * bytes what() hands out for as long as the exception lives.
 */
#include "cleanup/WithTimeout.h"

namespace wendril {

TimeLimitExceeded::TimeLimitExceeded(std::chrono::milliseconds limit)
    : text(QStringLiteral("The generation took longer than %1 seconds and was stopped.")
               .arg(QString::number(double(limit.count()) / 1000.0))),
      utf8(text.toUtf8()) {}

}  // namespace wendril
