#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

namespace wendril {

// What a quit waits for once the last dictation is pasted: work on threads of its own (the
// accessibility thread, clipboard reads, the keychain, text recognition). Everything is asked to
// stop first and then waited for side by side, up to one deadline; what has not stopped by then
// is given up on, and the caller names it in the log. Main thread only.
class QuitWaits {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  struct Wait {
    // What the log calls it, e.g. "the accessibility thread".
    QString name;
    // Asks it to stop; returns at once.
    std::function<void()> stop;
    // Waits until it has stopped (true) or `deadline` has passed (false).
    std::function<bool(Deadline deadline)> stoppedBy;
  };

  void add(Wait wait);
  // Asks everything added to stop, without waiting.
  void stopAll();
  // Waits for everything until `deadline`; the names of what has not stopped, in the order added.
  QStringList waitAll(Deadline deadline);

 private:
  std::vector<Wait> waits;
};

}  // namespace wendril
