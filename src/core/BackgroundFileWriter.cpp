/*
 * Runs queued work on one thread per writer and keeps what failed for a later try. A key waits in
 * `order` and `pending` together, is taken out of both when its work starts, and lands in `failed`
 * if that work returns an error. The thread moves it back to the queue once its delay is over. The
 * writer's mutex guards these containers and the two flags, but is released while work runs, so
 * submitting does not wait for a disk.
 */
#include "core/BackgroundFileWriter.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "core/FileIO.h"
#include "core/MainThread.h"

namespace wendril {

const BackgroundFileWriter::RetryDelays BackgroundFileWriter::defaultRetryDelays{
    std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::minutes(1)};

namespace {

// Where both locks are needed, this mutex is taken before a writer's own, as in
// advanceClockForTesting.
struct Shared {
  std::mutex mutex;
  BackgroundFileWriter::RetryDelays delays = BackgroundFileWriter::defaultRetryDelays;
  std::set<BackgroundFileWriter*> writers;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

// How far tests moved the writers' clock on; every writer's thread reads it.
std::atomic<std::chrono::steady_clock::rep> advancedTicks{0};

}  // namespace

void BackgroundFileWriter::setRetryDelaysForTesting(RetryDelays delays) {
  // The list must never be empty: run() indexes it with size() - 1.
  if (delays.empty()) delays = defaultRetryDelays;
  std::lock_guard lock(shared().mutex);
  shared().delays = std::move(delays);
}

void BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::milliseconds interval) {
  setRetryDelaysForTesting({interval});
}

std::chrono::steady_clock::time_point BackgroundFileWriter::now() {
  return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(advancedTicks.load());
}

void BackgroundFileWriter::advanceClockForTesting(std::chrono::milliseconds by) {
  // Held to the end, so no writer in the set can finish its destructor during the loop.
  std::lock_guard registry(shared().mutex);
  advancedTicks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
  for (BackgroundFileWriter* writer : shared().writers) {
    {
      std::lock_guard lock(writer->mutex);
      // Queued here rather than left to the thread: otherwise waitUntilIdle could see an empty
      // queue and return before the retries ran.
      writer->queueDueRetries(now());
    }
    writer->wake.notify_all();
    writer->waitUntilIdle();
  }
}

BackgroundFileWriter::BackgroundFileWriter(QString label)
    : label(std::move(label)), retryDelays([] {
        std::lock_guard lock(shared().mutex);
        return shared().delays;
      }()) {
  worker = std::thread([this] { run(); });
  std::lock_guard lock(shared().mutex);
  shared().writers.insert(this);
}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    // Leaves the registry first, so that advancing the clock cannot reach a writer that is
    // shutting down.
    std::lock_guard lock(shared().mutex);
    shared().writers.erase(this);
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  // The thread drains the queue before it ends; after the join `failed` needs no lock.
  if (worker.joinable()) worker.join();
  // A save refused to the last (another program changing the file at every write, a disk that
  // refuses it) is tried once more, then said: the quit would otherwise lose it without a word.
  for (auto& [key, last] : failed) {
    const QString error = last.pending.work ? last.pending.work() : QString();
    if (error.isEmpty()) continue;
    std::fprintf(stderr, "Wendril: %s was not saved before the quit: %s\n", qUtf8Printable(key),
                 qUtf8Printable(error));
    std::fflush(stderr);
  }
}

void BackgroundFileWriter::submit(const QString& key, Work work, QObject* context, Done done) {
  {
    std::lock_guard lock(mutex);
    // The newer state replaces one that failed to be saved.
    failed.erase(key);
    // A key already queued keeps its place and its earlier callbacks, and only the work is
    // swapped. It enters `order` just once.
    auto [it, inserted] = pending.try_emplace(key);
    it->second.work = std::move(work);
    if (done) it->second.dones.emplace_back(QPointer<QObject>(context), std::move(done));
    if (inserted) order.push_back(key);
  }
  wake.notify_one();
}

void BackgroundFileWriter::write(const QString& path, Encode encode, QObject* context, Done done) {
  submit(
      path,
      [path, encode = std::move(encode)]() -> QString {
        const std::optional<QByteArray> data = encode();
        if (!data) return {};
        QString error;
        if (writeFileAtomically(path, *data, &error)) return {};
        // An empty text would count as success, so a failure without one gets a general message.
        return error.isEmpty() ? QStringLiteral("The file could not be written.") : error;
      },
      context, std::move(done));
}

void BackgroundFileWriter::waitUntilIdle() {
  std::unique_lock lock(mutex);
  // Failed writes waiting out their delay do not count as busy.
  idle.wait(lock, [this] { return order.empty() && !running; });
}

bool BackgroundFileWriter::isIdle() {
  std::lock_guard lock(mutex);
  return order.empty() && !running;
}

void BackgroundFileWriter::queueDueRetries(std::chrono::steady_clock::time_point at) {
  for (auto it = failed.begin(); it != failed.end();) {
    // A key already queued is passed over: a second entry in `order` would find nothing left in
    // `pending`.
    if (it->second.retryAt > at || pending.count(it->first)) {
      ++it;
      continue;
    }
    Pending again = std::move(it->second.pending);
    pending.emplace(it->first, std::move(again));
    order.push_back(it->first);
    it = failed.erase(it);
  }
}

void BackgroundFileWriter::run() {
  QByteArray threadName = label.toUtf8();
  // Linux takes at most 15 bytes for a thread name and refuses longer ones, so the end of the
  // label is kept.
  if (threadName.size() > 15) threadName = threadName.right(15);
  pthread_setname_np(pthread_self(), threadName.constData());
  for (;;) {
    Pending next;
    QString key;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        const auto at = now();
        queueDueRetries(at);
        if (stopping || !order.empty()) break;
        std::optional<std::chrono::steady_clock::time_point> soonest;
        for (const auto& [name, last] : failed) {
          if (!soonest || last.retryAt < *soonest) soonest = last.retryAt;
        }
        if (soonest) {
          // On the steady clock: the writers' clock may run ahead of it in tests.
          wake.wait_until(lock, std::chrono::steady_clock::now() + (*soonest - at));
        } else {
          wake.wait(lock);
        }
      }
      // Reached with an empty queue only when stopping, so work queued before the stop still runs.
      if (order.empty()) return;
      key = order.front();
      order.pop_front();
      auto node = pending.extract(key);
      next = std::move(node.mapped());
      // Set under the same lock as the removal from `order`, so that no waiter sees the writer as
      // idle in between.
      running = true;
    }
    const QString error = next.work ? next.work() : QString();
    // The callbacks are copied, not moved: a failed write keeps them and reports again after each
    // retry.
    for (auto& [context, done] : next.dones) {
      // The context is only looked at on its own (the main) thread.
      postToMainThread([context, done, error] {
        if (context) done(error);
      });
    }
    {
      std::lock_guard lock(mutex);
      // If the key was submitted again while this ran, the newer work is already queued and the
      // failed one is dropped.
      if (!error.isEmpty() && !pending.count(key)) {
        Failed& last = failed[key];
        last.error = error;
        const auto at = now();
        // With the default delays the first failure waits 5 s, the second 10 s, the third 30 s,
        // and the fourth and later ones a minute.
        last.retryAt = at + retryDelays[std::min(next.failures, retryDelays.size() - 1)];
        ++next.failures;
        last.pending = std::move(next);
        // Due at once: queued before the writer says it is idle.
        queueDueRetries(at);
      }
      running = false;
    }
    idle.notify_all();
  }
}

}  // namespace wendril
