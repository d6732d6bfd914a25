#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/DebugLogEntry.h"

namespace wendril {

// Mirrors the debug log to its file on a thread of its own, so that a line costs the thread that
// logs it no encoding and no disk sync. Each write replaces the whole file with the newest
// entries handed over; entries handed over while a write is under way collapse into one write
// of the newest. The destructor writes what is still pending before it returns.
class DebugLogFileWriter {
 public:
  // How the file is replaced; returns whether it was. Atomic replacement by default.
  using WriteFile = std::function<bool(const QString& path, const QByteArray& data)>;

  explicit DebugLogFileWriter(QString path, WriteFile replaceFile = {});
  ~DebugLogFileWriter();
  DebugLogFileWriter(const DebugLogFileWriter&) = delete;
  DebugLogFileWriter& operator=(const DebugLogFileWriter&) = delete;

  // Queues `entries` (cheap: the list is shared, not copied) to be the file's contents.
  void write(QList<DebugLogEntry> entries);
  // Blocks until everything handed over so far has been written (or has failed to be).
  void flush();

 private:
  void run();

  const QString path;
  const WriteFile writeFile;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable written;
  std::optional<QList<DebugLogEntry>> pending;
  std::uint64_t handedOver = 0;  // snapshots handed over
  std::uint64_t done = 0;        // of those, the ones written or superseded
  bool stopping = false;
  std::thread thread;  // last: starts once everything above exists
};

}  // namespace wendril
