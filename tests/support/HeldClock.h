#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace wendril::test {

// A clock that stands still while the thread `tid` (of this process) is ready to run and waits
// for a CPU. A busy or small machine delays a thread by such waits alone; the time this clock
// counts is the thread running or blocked, on a lock, a peer or a server. The kernel counts a
// wait once the thread is running again. Plain wall time where the kernel keeps no such count.
inline std::chrono::nanoseconds heldClock(pid_t tid) {
  const std::chrono::nanoseconds wall = std::chrono::steady_clock::now().time_since_epoch();
  // "<time on a CPU> <time waiting for one> <slices>", in nanoseconds.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long onCpu = 0;
  unsigned long long waited = 0;
  if (!(stat >> onCpu >> waited)) waited = 0;
  return wall - std::chrono::nanoseconds(waited);
}

inline std::chrono::nanoseconds heldClock() { return heldClock(gettid()); }

}  // namespace wendril::test
