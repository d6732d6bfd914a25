#include "app/DebugLogFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "core/FileIO.h"
#include "core/Json.h"

namespace wendril {

DebugLogFileWriter::DebugLogFileWriter(QString path, WriteFile replaceFile)
    : path(std::move(path)),
      // What the log's load reads and may move aside; a file moved away leaves nothing to expect.
      identity(fileIdentity(this->path)),
      writeFile(replaceFile ? std::move(replaceFile) : WriteFile([this](const QString&, const QByteArray& data) {
        return replaceOwnFile(data);
      })),
      thread([this] { run(); }) {}

void DebugLogFileWriter::setNoticeReceiver(std::function<void(const QString& line)> receiver) {
  std::lock_guard lock(mutex);
  notice = std::move(receiver);
}

bool DebugLogFileWriter::replaceOwnFile(const QByteArray& data) {
  StoreFileWrite write;
  write.expected = identity;
  write.maxCopyBytes = data.size() + (64 << 20);
  const bool written = writeStoreFile(path, data, write);
  if (written) identity = write.identity;
  if (!write.keptAside.isEmpty()) {
    std::function<void(const QString&)> receiver;
    {
      std::lock_guard lock(mutex);
      receiver = notice;
    }
    if (receiver) {
      receiver((write.found == StandingChange::changed
                    ? QStringLiteral("The debug log %1 was kept as %2 before it was written over, because %3.")
                    : QStringLiteral("The debug log %1 was moved aside as it is, as %2, because %3; a log of "
                                     "Wendril's own takes its place."))
                   .arg(QDir::toNativeSeparators(path), QFileInfo(write.keptAside).fileName(), write.reason));
    }
  }
  return written;
}

DebugLogFileWriter::~DebugLogFileWriter() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  thread.join();
}

void DebugLogFileWriter::write(QList<DebugLogEntry> entries) {
  {
    std::lock_guard lock(mutex);
    pending = std::move(entries);
    ++handedOver;
  }
  wake.notify_one();
}

void DebugLogFileWriter::flush() {
  std::unique_lock lock(mutex);
  written.wait(lock, [this] { return done == handedOver; });
}

void DebugLogFileWriter::forgetFoundFile() {
  std::lock_guard lock(mutex);
  identity = FileIdentity();
}

void DebugLogFileWriter::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return pending.has_value() || stopping; });
    if (!pending) return;  // stopping, and nothing left to write
    QList<DebugLogEntry> entries = std::move(*pending);
    pending.reset();
    const std::uint64_t upTo = handedOver;
    lock.unlock();

    QJsonArray array;
    for (const DebugLogEntry& entry : std::as_const(entries)) array.append(entry.toJson());
    // A failed write is not retried: the next line's write carries every entry again.
    writeFile(path, json::encode(QJsonDocument(array)));
    entries.clear();  // the last reference to shared entries goes here, not under the lock

    lock.lock();
    done = upTo;
    written.notify_all();
  }
}

}  // namespace wendril
