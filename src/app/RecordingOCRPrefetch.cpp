#include "app/RecordingOCRPrefetch.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>

#include "core/Clock.h"

namespace wendril {

struct RecordingOCRPrefetch::Run {
  bool cancelled = false;
  QPromise<RecordingOCRPrefetchResult> promise;
  QFuture<RecordingOCRPrefetchResult> future;
};

RecordingOCRPrefetch::RecordingOCRPrefetch(Capture capture, const Clock* clock)
    : capture(std::move(capture)), clock(clock ? clock : &Clock::system()) {}

RecordingOCRPrefetch::~RecordingOCRPrefetch() { cancel(); }

void RecordingOCRPrefetch::start(std::optional<QStringList> customWords) {
  cancel();
  auto run = std::make_shared<Run>();
  run->future = run->promise.future();
  run->promise.start();
  task = run;
  // Detached: the coroutine keeps `run` alive until the capture returns.
  runCapture(capture, std::move(customWords), clock, run);
}

QCoro::Task<> RecordingOCRPrefetch::runCapture(Capture capture, std::optional<QStringList> customWords,
                                               const Clock* clock, std::shared_ptr<Run> run) {
  const double startedAt = clock->uptimeSeconds();
  std::optional<OCRContext> context;
  if (capture) context = co_await capture(std::move(customWords));
  // A dropped capture may outlive the prefetch and its clock: it is not timed.
  const double elapsed = run->cancelled ? 0.0 : clock->uptimeSeconds() - startedAt;
  run->promise.addResult(RecordingOCRPrefetchResult{std::move(context), elapsed});
  run->promise.finish();
}

QCoro::Task<std::optional<RecordingOCRPrefetchResult>> RecordingOCRPrefetch::result() {
  if (!task) co_return std::nullopt;
  std::shared_ptr<Run> run = task;
  const RecordingOCRPrefetchResult value = co_await run->future;
  // A start or cancel meanwhile replaced this capture: its result belongs to nobody now.
  if (task == run) task.reset();
  if (run->cancelled) co_return std::nullopt;
  co_return value;
}

void RecordingOCRPrefetch::cancel() {
  if (task) task->cancelled = true;
  task.reset();
}

}  // namespace wendril
