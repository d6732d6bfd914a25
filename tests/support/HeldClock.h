#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace wendril::test {

// Where a thread's time went, in nanoseconds since some start.
struct ThreadTimes {
  std::chrono::nanoseconds wall{};
  std::chrono::nanoseconds onCpu{};
  // Ready to run, waiting for a CPU.
  std::chrono::nanoseconds waited{};
  // The same for the private X server the tests run on, when there is one.
  std::chrono::nanoseconds serverWaited{};
};

namespace detail {
// "<time on a CPU> <time waiting for one> <slices>", in nanoseconds; zeros where the kernel keeps
// no such count.
inline void readSchedstat(const std::string& path, std::chrono::nanoseconds& onCpu, std::chrono::nanoseconds& waited) {
  std::ifstream stat(path);
  unsigned long long cpu = 0;
  unsigned long long wait = 0;
  if (!(stat >> cpu >> wait)) return;
  onCpu = std::chrono::nanoseconds(cpu);
  waited = std::chrono::nanoseconds(wait);
}
}  // namespace detail

inline ThreadTimes threadTimes(pid_t tid) {
  ThreadTimes times;
  times.wall = std::chrono::steady_clock::now().time_since_epoch();
  detail::readSchedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat", times.onCpu, times.waited);
  if (const char* server = std::getenv("WENDRIL_TEST_X_SERVER_PID"); server && *server) {
    std::chrono::nanoseconds serverOnCpu{};
    detail::readSchedstat(std::string("/proc/") + server + "/schedstat", serverOnCpu, times.serverWaited);
  }
  return times;
}

// A clock that stands still while the thread `tid` (of this process), or the private X server the
// tests run on, is ready to run and waits for a CPU. A busy or small machine delays a thread by
// such waits alone, and a thread that asks the X server something waits for the server's turn on
// a CPU too; the time this clock counts is the thread running or blocked, on a lock, a peer or a
// server that is working. The kernel counts a wait once the thread is running again. Plain wall
// time where the kernel keeps no such count.
inline std::chrono::nanoseconds heldClock(pid_t tid) {
  const ThreadTimes times = threadTimes(tid);
  return times.wall - times.waited - times.serverWaited;
}

inline std::chrono::nanoseconds heldClock() { return heldClock(gettid()); }

}  // namespace wendril::test
