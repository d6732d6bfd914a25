#include "core/SerialQueue.h"

#include <pthread.h>

namespace wendril {

SerialQueue::SerialQueue(QString label) : name(std::move(label)) { worker = std::thread([this] { run(); }); }

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
  }
  wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  async([&] {
    task();
    std::lock_guard lock(doneMutex);
    done = true;
    doneWake.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker.get_id(); }

void SerialQueue::run() {
  // Thread names are limited to 15 bytes; keep the tail, which names the owner.
  QByteArray threadName = name.toUtf8();
  if (threadName.size() > 15) threadName = threadName.right(15);
  pthread_setname_np(pthread_self(), threadName.constData());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

}  // namespace wendril
