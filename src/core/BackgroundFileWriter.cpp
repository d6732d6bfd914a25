#include "core/BackgroundFileWriter.h"

#include <pthread.h>

#include "core/FileIO.h"
#include "core/MainThread.h"

namespace wendril {

BackgroundFileWriter::BackgroundFileWriter(QString label) : label(std::move(label)) {
  worker = std::thread([this] { run(); });
}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (worker.joinable()) worker.join();
}

void BackgroundFileWriter::submit(const QString& key, Work work, QObject* context, Done done) {
  {
    std::lock_guard lock(mutex);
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

void BackgroundFileWriter::run() {
  QByteArray threadName = label.toUtf8();
  if (threadName.size() > 15) threadName = threadName.right(15);
  pthread_setname_np(pthread_self(), threadName.constData());
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !order.empty(); });
      if (order.empty()) return;
      const QString key = order.front();
      order.pop_front();
      auto node = pending.extract(key);
      next = std::move(node.mapped());
      running = true;
    }
    const QString error = next.work ? next.work() : QString();
    for (auto& [context, done] : next.dones) {
      // The context is only looked at on its own (the main) thread.
      postToMainThread([context, done = std::move(done), error] {
        if (context) done(error);
      });
    }
    {
      std::lock_guard lock(mutex);
      running = false;
    }
    idle.notify_all();
  }
}

}  // namespace wendril
