#include "core/BackgroundFileWriter.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "core/FileIO.h"
#include "core/MainThread.h"

namespace wendril {

namespace {

std::atomic<qint64> retryIntervalMs{BackgroundFileWriter::defaultRetryInterval.count()};

}  // namespace

void BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::milliseconds interval) {
  retryIntervalMs.store(interval.count());
}

BackgroundFileWriter::BackgroundFileWriter(QString label)
    : label(std::move(label)), retryInterval(retryIntervalMs.load()) {
  worker = std::thread([this] { run(); });
}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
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
        return error.isEmpty() ? QStringLiteral("The file could not be written.") : error;
      },
      context, std::move(done));
}

void BackgroundFileWriter::waitUntilIdle() {
  std::unique_lock lock(mutex);
  idle.wait(lock, [this] { return order.empty() && !running; });
}

bool BackgroundFileWriter::isIdle() {
  std::lock_guard lock(mutex);
  return order.empty() && !running;
}

void BackgroundFileWriter::queueDueRetries() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = failed.begin(); it != failed.end();) {
    if (!it->second.retryAt || *it->second.retryAt > now || pending.count(it->first)) {
      ++it;
      continue;
    }
    Pending again = std::move(it->second.pending);
    again.retried = true;
    pending.emplace(it->first, std::move(again));
    order.push_back(it->first);
    it = failed.erase(it);
  }
}

void BackgroundFileWriter::run() {
  QByteArray threadName = label.toUtf8();
  if (threadName.size() > 15) threadName = threadName.right(15);
  pthread_setname_np(pthread_self(), threadName.constData());
  for (;;) {
    Pending next;
    QString key;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        queueDueRetries();
        if (stopping || !order.empty()) break;
        std::optional<std::chrono::steady_clock::time_point> soonest;
        for (const auto& [name, last] : failed) {
          if (last.retryAt && (!soonest || *last.retryAt < *soonest)) soonest = last.retryAt;
        }
        if (soonest) {
          wake.wait_until(lock, *soonest);
        } else {
          wake.wait(lock);
        }
      }
      if (order.empty()) return;
      key = order.front();
      order.pop_front();
      auto node = pending.extract(key);
      next = std::move(node.mapped());
      running = true;
    }
    const QString error = next.work ? next.work() : QString();
    for (auto& [context, done] : next.dones) {
      // The context is only looked at on its own (the main) thread.
      postToMainThread([context, done, error] {
        if (context) done(error);
      });
    }
    {
      std::lock_guard lock(mutex);
      if (!error.isEmpty() && !pending.count(key)) {
        Failed& last = failed[key];
        last.error = error;
        if (!next.retried) last.retryAt = std::chrono::steady_clock::now() + retryInterval;
        last.pending = std::move(next);
        // Due at once: queued before the writer says it is idle.
        queueDueRetries();
      }
      running = false;
    }
    idle.notify_all();
  }
}

}  // namespace wendril
