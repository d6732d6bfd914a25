#include "platform/linux/AtSpiThread.h"

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <QDebug>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/AtSpiAccessibility.h"

namespace {

// The context of the live accessibility thread.
std::atomic<GMainContext*> accessibilityContext{nullptr};

}  // namespace

// libatspi attaches the direct connection it opens to each application to GLib's global default
// context, whatever context it was given (atspi_set_main_context moves only the connections that
// exist by then). Qt's main thread runs that context, so replies from such an application would
// be dispatched there, into the library's caches, while the accessibility thread uses them. The
// library reaches this function through the dynamic linker, so this definition takes its place
// and sends those connections to the accessibility thread's context instead.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const auto library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  GMainContext* ours = accessibilityContext.load();
  if (ours && (!context || context == g_main_context_default())) context = ours;
  if (library) library(connection, context);
}

namespace wendril {

// What the thread and its owner share; the thread holds it too, so a thread left behind by the
// owner never touches freed memory.
struct AtSpiThread::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool busy = false;
  bool stopping = false;
  bool finished = false;
  QObject* receiver = nullptr;  // null once the owner is gone
  GMainContext* context = g_main_context_new();

  ~Shared() { g_main_context_unref(context); }

  void deliver(std::function<void()> task);

  void loop(const Factory& make);
};

AtSpiThread::AtSpiThread(int callTimeoutMs, Scheduler& timeLimits)
    : AtSpiThread(
          [callTimeoutMs] {
            auto accessibility = std::make_unique<AtSpiAccessibility>(callTimeoutMs);
            AtSpiAccessibility* atspi = accessibility.get();
            return Confined{std::move(accessibility), [atspi] { atspi->deliverEvents(); }};
          },
          timeLimits) {}

AtSpiThread::AtSpiThread(Factory make, Scheduler& timeLimits) : limits(timeLimits), shared(std::make_shared<Shared>()) {
  shared->receiver = &receiver;
  std::thread([shared = shared, make = std::move(make)] { shared->loop(make); }).detach();
}

AtSpiThread::~AtSpiThread() {
  stop();
  // Given up on already (at quit, with everything else): no second wait.
  if (!leftBehind && !waitForStop(std::chrono::steady_clock::now() + std::chrono::milliseconds(stopTimeoutMs))) {
    qWarning("The accessibility thread did not stop in time and is left behind.");
  }
  std::lock_guard lock(shared->mutex);
  shared->receiver = nullptr;
}

void AtSpiThread::stop() {
  {
    std::lock_guard lock(shared->mutex);
    shared->stopping = true;
  }
  g_main_context_wakeup(shared->context);
}

bool AtSpiThread::waitForStop(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared->mutex);
  if (shared->changed.wait_until(lock, deadline, [this] { return shared->finished; })) return true;
  leftBehind = true;
  return false;
}

void AtSpiThread::post(Job job) {
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) return;
    shared->jobs.push_back(std::move(job));
  }
  g_main_context_wakeup(shared->context);
}

AccessibilityWorker::Delivery AtSpiThread::delivery() {
  return [shared = shared](std::function<void()> task) { shared->deliver(std::move(task)); };
}

void AtSpiThread::Shared::deliver(std::function<void()> task) {
  std::lock_guard lock(mutex);
  if (receiver) QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
}

void AtSpiThread::waitUntilIdle() {
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [this] { return (shared->jobs.empty() && !shared->busy) || shared->finished; });
}

void AtSpiThread::Shared::loop(const Factory& make) {
  g_main_context_push_thread_default(context);
  accessibilityContext = context;
  Confined confined = make();
  while (true) {
    // Everything the context has ready first: replies and events that a job may wait on.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (confined.afterEachTurn) confined.afterEachTurn();
    Job job;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      if (!jobs.empty()) {
        job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
      }
    }
    if (job) {
      job(*confined.accessibility);
      // Whatever the job held goes here, on this thread.
      job = nullptr;
      std::lock_guard lock(mutex);
      busy = false;
      changed.notify_all();
      continue;
    }
    // Until the context has something ready or a job is posted (post() wakes it).
    g_main_context_iteration(context, TRUE);
  }
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(jobs);
  }
  dropped.clear();
  confined = {};
  GMainContext* expected = context;
  accessibilityContext.compare_exchange_strong(expected, nullptr);
  g_main_context_pop_thread_default(context);
  std::lock_guard lock(mutex);
  finished = true;
  changed.notify_all();
}

}  // namespace wendril
