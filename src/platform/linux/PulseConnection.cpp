/*
 * Runs a PulseAudio client on a main-loop thread of its own and turns the server's asynchronous
 * answers into blocking calls with a time limit. A query takes the user mutex, makes sure a
 * context is ready, and only then takes the main-loop lock and starts an operation. Its callback,
 * on the loop's thread, fills a struct on the caller's stack and signals; waitLocked wakes and
 * checks whether the answer is complete. A reconnect replaces the context while holding both the
 * mutex and the lock, so a query keeps one context to its end.
 */
#include "platform/linux/PulseConnection.h"

#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace wendril {

namespace {

// The kernel's struct sched_attr as of its first version.
struct SchedulingAttributes {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// Copies the strings, because PulseAudio's struct is valid only during the callback; a null name
// or description becomes an empty string.
PulseSourceInfo sourceInfo(const pa_source_info& info) {
  PulseSourceInfo out;
  out.index = info.index;
  out.name = QString::fromUtf8(info.name ? info.name : "");
  out.description = QString::fromUtf8(info.description ? info.description : "");
  out.channels = info.sample_spec.channels;
  out.rate = info.sample_spec.rate;
  out.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return out;
}

struct SourceQuery {
  PulseConnection* connection = nullptr;
  std::vector<PulseSourceInfo> found;
  bool done = false;
  bool failed = false;
};

// Called once per source with eol 0, then once more with eol positive, or negative on an error.
// Two sources make three calls: two entries in found, then done.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) {
    query->failed = true;
    query->done = true;
  } else if (eol > 0) {
    query->done = true;
  } else if (info) {
    query->found.push_back(sourceInfo(*info));
  }
  query->connection->signal();
}

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : mainloop(connection.mainloop) {
  pa_threaded_mainloop_lock(mainloop);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop); }

PulseConnection::PulseConnection(QString clientName) : clientName(std::move(clientName)) {
  mainloop = pa_threaded_mainloop_new();
}

PulseConnection::~PulseConnection() {
  if (started) {
    {
      Lock lock(*this);
      disconnectLocked();
    }
    // Stopping waits for the loop's thread to end, and that thread may need the lock to get there,
    // so the lock is released first.
    pa_threaded_mainloop_stop(mainloop);
  }
  pa_threaded_mainloop_free(mainloop);
}

pa_mainloop_api* PulseConnection::api() const { return pa_threaded_mainloop_get_api(mainloop); }

void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop, 0); }

void PulseConnection::onContextState(pa_context* context, void* userdata) {
  auto* connection = static_cast<PulseConnection*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) connection->wasReady = true;
  // A context that fails before it was ever ready is not reported here: ensureConnected returns
  // false for it. Clearing wasReady limits the report to one per connection.
  if (!PA_CONTEXT_IS_GOOD(state) && connection->wasReady) {
    connection->wasReady = false;
    if (connection->onConnectionLost) {
      connection->onConnectionLost(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
    }
  }
  connection->signal();
}

void PulseConnection::disconnectLocked() {
  if (!ctx) return;
  // Disconnecting changes the context's state too; with the callback still set, a deliberate
  // disconnect would be reported as a lost connection.
  pa_context_set_state_callback(ctx, nullptr, nullptr);
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  ctx = nullptr;
}

// Must not run on the main loop's own thread, which has to be free to deliver the callbacks that
// end the wait.
bool PulseConnection::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  struct Alarm {
    PulseConnection* connection = nullptr;
    bool rang = false;
  } alarm;
  alarm.connection = this;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
  timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()));
  pa_time_event* event = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* a = static_cast<Alarm*>(userdata);
        a->rang = true;
        a->connection->signal();
      },
      &alarm);
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(mainloop);
  // Freed with the lock still held, so the timer cannot fire into alarm after this frame is gone.
  api->time_free(event);
  // Asks again instead of looking at the alarm: an answer that came in together with the time-out
  // still counts.
  return done();
}

bool PulseConnection::preferQuickWakeups() {
#ifdef SYS_sched_setattr
  SchedulingAttributes attributes{};
  // Thread id 0 means the calling thread. Reading first keeps its policy and nice value in the
  // call that sets them again.
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
  if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH) return false;
  // The nice value read back stays as it is.
  attributes.size = sizeof attributes;
  attributes.flags = 0;
  // For an ordinary thread this field is the time slice asked for, here 0.1 ms.
  attributes.runtime = 100'000;  // ns
  return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
  return false;
#endif
}

bool PulseConnection::ensureConnected() {
  if (!mainloop) return false;
  // Recursive, since the queries already hold it when they call this.
  std::lock_guard user(userMutex);
  bool justStarted = false;
  if (!started) {
    if (pa_threaded_mainloop_start(mainloop) < 0) return false;
    pa_threaded_mainloop_set_name(mainloop, "Wendril Pulse");
    started = justStarted = true;
  }
  Lock lock(*this);
  if (justStarted && quickWakeups) {
    // Runs on the loop's thread, because the scheduler call affects only the thread that makes it.
    pa_mainloop_api_once(
        api(), [](pa_mainloop_api*, void*) { preferQuickWakeups(); }, nullptr);
  }
  if (ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY) return true;
  // A failed context cannot be connected again, so the old one goes and a new one is made; the
  // loop's thread is kept.
  disconnectLocked();

  ctx = pa_context_new(pa_threaded_mainloop_get_api(mainloop), clientName.toUtf8().constData());
  if (!ctx) return false;
  wasReady = false;
  pa_context_set_state_callback(ctx, onContextState, this);
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    disconnectLocked();
    return false;
  }
  // A failure settles the wait as well, so a refused connection returns at once instead of using
  // up the time limit. The state is therefore checked again after the wait.
  const auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(ctx);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!waitLocked(settled, timeout) || pa_context_get_state(ctx) != PA_CONTEXT_READY) {
    disconnectLocked();
    return false;
  }
  return true;
}

QString PulseConnection::lastError() const {
  if (!ctx) return QStringLiteral("Cannot connect to the PulseAudio server.");
  return QString::fromUtf8(pa_strerror(pa_context_errno(ctx)));
}

// Connecting and querying each have the full limit: with the default 2000 ms, a call can wait
// about four seconds for the server.
std::optional<std::vector<PulseSourceInfo>> PulseConnection::sources() {
  std::lock_guard user(userMutex);
  // Comes before the lock, since it takes and releases that itself; the mutex held across both
  // keeps another thread's reconnect from replacing ctx in between.
  if (!ensureConnected()) return std::nullopt;
  Lock lock(*this);
  SourceQuery query;
  query.connection = this;
  pa_operation* op = pa_context_get_source_info_list(ctx, collectSource, &query);
  if (!op) return std::nullopt;
  const bool finished = waitLocked([&] { return query.done; }, timeout);
  // A query that timed out must not call back into this stack frame later.
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!finished || query.failed) return std::nullopt;
  return std::move(query.found);
}

std::optional<PulseSourceInfo> PulseConnection::source(uint32_t index) {
  std::lock_guard user(userMutex);
  if (!ensureConnected()) return std::nullopt;
  Lock lock(*this);
  SourceQuery query;
  query.connection = this;
  pa_operation* op = pa_context_get_source_info_by_index(ctx, index, collectSource, &query);
  if (!op) return std::nullopt;
  const bool finished = waitLocked([&] { return query.done; }, timeout);
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  // An index the server does not know ends as an error or with nothing found; both give nullopt.
  if (!finished || query.failed || query.found.empty()) return std::nullopt;
  return query.found.front();
}

std::optional<PulseSourceInfo> PulseConnection::source(const QString& name) {
  std::lock_guard user(userMutex);
  if (!ensureConnected()) return std::nullopt;
  Lock lock(*this);
  SourceQuery query;
  query.connection = this;
  const QByteArray utf8 = name.toUtf8();
  pa_operation* op = pa_context_get_source_info_by_name(ctx, utf8.constData(), collectSource, &query);
  if (!op) return std::nullopt;
  const bool finished = waitLocked([&] { return query.done; }, timeout);
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!finished || query.failed || query.found.empty()) return std::nullopt;
  return query.found.front();
}

std::optional<QString> PulseConnection::defaultSourceName() {
  std::lock_guard user(userMutex);
  if (!ensureConnected()) return std::nullopt;
  Lock lock(*this);
  struct ServerQuery {
    PulseConnection* connection = nullptr;
    std::optional<QString> name;
    bool done = false;
  } query;
  query.connection = this;
  pa_operation* op = pa_context_get_server_info(
      ctx,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<ServerQuery*>(userdata);
        // A failed request arrives with null info: it still sets done, so the wait ends early and
        // name stays unset.
        if (info && info->default_source_name && *info->default_source_name) {
          q->name = QString::fromUtf8(info->default_source_name);
        }
        q->done = true;
        q->connection->signal();
      },
      &query);
  if (!op) return std::nullopt;
  const bool finished = waitLocked([&] { return query.done; }, timeout);
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished ? query.name : std::nullopt;
}

}  // namespace wendril
