#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wendril {

// Encodes and writes store files on a thread of its own, so that a big store never holds the
// main thread. Writes run one at a time. A write asked for a key whose earlier write has not
// started yet replaces it: the newest state wins, and everyone who asked learns the outcome
// of the write that ran. A write that fails is run again while the writer lives, each time after a
// longer delay (`defaultRetryDelays`, the last repeating), until it works or a newer one of its key
// replaces it. Destruction finishes every write asked for and tries each still failed one a last
// time, says on stderr each that still fails, then joins.
class BackgroundFileWriter {
 public:
  // Runs on the writer's thread: does the work and says why it failed (empty: it worked).
  using Work = std::function<QString()>;
  // Runs on the writer's thread and gives the file's new content; none: nothing is written.
  using Encode = std::function<std::optional<QByteArray>()>;
  // Runs on the main thread with the outcome; `error` is empty when the write worked.
  using Done = std::function<void(const QString& error)>;

  explicit BackgroundFileWriter(QString label);
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Queues `work` under `key`, replacing a queued one of the same key that has not started.
  // `done` runs only while `context`, a main-thread object, is there.
  void submit(const QString& key, Work work, QObject* context = nullptr, Done done = {});
  // Queues an atomic, owner-only write of `path` with the content `encode` gives.
  void write(const QString& path, Encode encode, QObject* context = nullptr, Done done = {});
  // Blocks until every write asked for so far has ended: at quit, and in tests.
  void waitUntilIdle();
  // Whether nothing is queued or running.
  bool isIdle();

  // How long a failed write waits before each time it is run again; the last delay repeats.
  using RetryDelays = std::vector<std::chrono::milliseconds>;
  static const RetryDelays defaultRetryDelays;
  // For every writer made after the call (tests set them: no test waits out the real ones). One
  // interval: the same delay every time.
  static void setRetryDelaysForTesting(RetryDelays delays);
  static void setRetryIntervalForTesting(std::chrono::milliseconds interval);
  // Moves the writers' clock on by `by`, runs the retries that are then due on every writer and
  // waits until each is idle: tests see the delays pass without waiting them out.
  static void advanceClockForTesting(std::chrono::milliseconds by);

 private:
  struct Pending {
    Work work;
    std::vector<std::pair<QPointer<QObject>, Done>> dones;
    // How often it failed in a row: picks the delay before the next time.
    std::size_t failures = 0;
  };
  struct Failed {
    Pending pending;
    QString error;
    // When it is run again, on the writers' clock.
    std::chrono::steady_clock::time_point retryAt;
  };
  static std::chrono::steady_clock::time_point now();
  void run();
  // Queues the failed writes whose time has come; with the lock held.
  void queueDueRetries(std::chrono::steady_clock::time_point at);

  const QString label;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<QString> order;
  std::map<QString, Pending> pending;
  std::map<QString, Failed> failed;
  const RetryDelays retryDelays;
  bool running = false;
  bool stopping = false;
  std::thread worker;
};

}  // namespace wendril
