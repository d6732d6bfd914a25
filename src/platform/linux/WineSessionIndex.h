#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace wendril {

class SerialQueue;

// Which processes make up each Wine session (a prefix), for telling whose clipboard a session's
// `explorer.exe` reads. Finding them takes a look at every process, so that happens only on the
// index's own thread, at most once per `refreshIntervalMs`; the main thread reads what was found
// last, plus the programs it was told of itself. Any thread.
class WineSessionIndex {
 public:
  WineSessionIndex();
  ~WineSessionIndex();
  WineSessionIndex(const WineSessionIndex&) = delete;
  WineSessionIndex& operator=(const WineSessionIndex&) = delete;

  // The one index of the process.
  static WineSessionIndex& shared();

  // The processes of `session` found so far.
  QList<qint32> membersOf(const QString& session) const;
  // Adds a process known to belong to `session` (a paste's target), without a look.
  void note(qint32 processID, const QString& session);
  // Looks again on the index's thread, unless a look is under way or one ended less than the
  // interval ago.
  void refreshSoon();
  // Looks again now and waits for it (tests, benchmarks; never the main thread).
  void refreshNow();

  std::atomic<int> refreshIntervalMs{1000};

 private:
  void look();

  mutable std::mutex mutex;
  std::map<QString, QList<qint32>> sessions;
  bool lookQueued = false;
  std::chrono::steady_clock::time_point lastLook{};
  // Last, so it is gone (its look finished) before the rest.
  std::unique_ptr<SerialQueue> queue;
};

}  // namespace wendril
