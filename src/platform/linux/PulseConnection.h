#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_mainloop_api;

namespace wendril {

// What the Linux audio code needs to know about one PulseAudio source.
struct PulseSourceInfo {
  uint32_t index = 0;
  QString name;
  QString description;
  uint32_t channels = 0;
  uint32_t rate = 0;
  bool isMonitor = false;  // the monitor of an output, not a microphone
};

// A client connection to the PulseAudio server on its own threaded main loop. It connects on
// first use and again after the server went away; every wait on the server is bounded. Its
// queries may come from several threads: they take turns, each with its connection whole.
class PulseConnection final {
 public:
  explicit PulseConnection(QString clientName);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the main loop's lock; callbacks of the main loop run under the same lock.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop;
  };

  // Connects when not connected; false when no server answered in time. Call without the lock.
  bool ensureConnected();

  // Every source in the server's order; nullopt when the list cannot be read.
  std::optional<std::vector<PulseSourceInfo>> sources();
  std::optional<PulseSourceInfo> source(uint32_t index);
  std::optional<PulseSourceInfo> source(const QString& name);
  // The name of the server's default source; nullopt when none is set or it cannot be read.
  std::optional<QString> defaultSourceName();

  // With the lock held: waits until `done` is true or `timeout` passed; false on time-out.
  bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // With the lock held: wakes waitLocked from a main-loop callback.
  void signal();

  pa_context* context() const { return ctx; }
  // The main loop's timers and events, for use under the lock.
  pa_mainloop_api* api() const;
  // The last error of the connection, for messages.
  QString lastError() const;

  std::chrono::milliseconds timeout{2000};
  // Whether the main loop's thread asks for quick wakeups (see preferQuickWakeups). Set it before
  // the first use.
  bool quickWakeups = false;
  // Asks the scheduler to run the calling thread soon after it wakes, at no greater share of the
  // processor: the shortest time slice it takes for an ordinary thread, which needs no privilege
  // (Linux 6.12 on; older kernels ignore it). A thread that waits for the sound server's
  // few-byte messages otherwise waits behind busy processes for each. False when refused.
  static bool preferQuickWakeups();
  // Called on the main loop's thread, holding the lock, when a connected context fails or ends
  // (the server stopped or restarted). Set it before the first use.
  std::function<void(const QString& reason)> onConnectionLost;

 private:
  void disconnectLocked();
  static void onContextState(pa_context* context, void* userdata);

  QString clientName;
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* ctx = nullptr;
  // Held through a connect or a query: a reconnect on one thread would otherwise free the
  // context under another thread's query waiting for its answer.
  std::recursive_mutex userMutex;
  bool started = false;
  bool wasReady = false;
};

}  // namespace wendril
