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
#include "core/FileIO.h"

namespace wendril {

// Mirrors the debug log to its file on a thread of its own, so that a line costs the thread that
// logs it no encoding and no disk sync. Each write replaces the whole file with the newest
// entries handed over; entries handed over while a write is under way collapse into one write
// of the newest. The destructor writes what is still pending before it returns.
//
// The file is the one found at the start or the one last written: a link, a special file or
// another file put in its place meanwhile is moved aside (a link as the link, nothing behind it
// touched), a file changed by another program is kept aside as a copy, and a file of the log's own
// is written; each such find is handed to `setNoticeReceiver`'s receiver.
class DebugLogFileWriter {
 public:
  // How the file is replaced; returns whether it was. Atomic replacement by default.
  using WriteFile = std::function<bool(const QString& path, const QByteArray& data)>;

  explicit DebugLogFileWriter(QString path, WriteFile replaceFile = {});
  ~DebugLogFileWriter();
  DebugLogFileWriter(const DebugLogFileWriter&) = delete;
  DebugLogFileWriter& operator=(const DebugLogFileWriter&) = delete;

  // Receives, on the writer's thread, a line for each thing found in the file's place and set
  // aside. Set it before the first write.
  void setNoticeReceiver(std::function<void(const QString& line)> receiver);

  // Queues `entries` (cheap: the list is shared, not copied) to be the file's contents.
  void write(QList<DebugLogEntry> entries);
  // Blocks until everything handed over so far has been written (or has failed to be).
  void flush();
  // What stands at the path was not read as the log: never written into or through, but set aside
  // by the next write as anything put in the log's place is. Before the first write.
  void forgetFoundFile();

 private:
  void run();
  // The default write: over the file found at start or last written, and nothing else.
  bool replaceOwnFile(const QByteArray& data);

  const QString path;
  // Only the writer's thread uses it after the first write.
  FileIdentity identity;
  std::function<void(const QString& line)> notice;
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
