#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "cleanup/CleanupBackendError.h"
#include "support/Await.h"

namespace wendril::test {

// How a cleanup ended: its text, or the error it threw.
struct CleanupOutcome {
  std::optional<QString> text;
  std::optional<CleanupBackendError> error;
  bool unavailable() const { return error && error->errorCase() == CleanupBackendError::Case::unavailable; }
};

// QCoro::waitFor hangs on a task that threw, so the error is caught inside a coroutine.
inline QCoro::Task<CleanupOutcome> catchCleanupOutcome(QCoro::Task<QString>& task) {
  CleanupOutcome outcome;
  try {
    outcome.text = co_await task;
  } catch (const CleanupBackendError& error) {
    outcome.error = error;
  }
  co_return outcome;
}

// Runs the event loop until the cleanup has ended; a failure when it never does.
inline CleanupOutcome waitForCleanupOutcome(QCoro::Task<QString>& task, int deadlineMs = 20000) {
  if (!spinUntil([&] { return task.isReady(); }, deadlineMs)) {
    ADD_FAILURE() << "cleanup never finished";
    return {};
  }
  QCoro::Task<CleanupOutcome> caught = catchCleanupOutcome(task);
  EXPECT_TRUE(caught.isReady());
  return QCoro::waitFor(caught);
}

}  // namespace wendril::test
