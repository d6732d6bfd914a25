#include "app/DebugLogFileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/FileIO.h"
#include "core/Json.h"

namespace wendril {

DebugLogFileWriter::DebugLogFileWriter(QString path, WriteFile replaceFile)
    : path(std::move(path)),
      writeFile(replaceFile ? std::move(replaceFile) : WriteFile([](const QString& to, const QByteArray& data) {
        return writeFileAtomically(to, data);
      })),
      thread([this] { run(); }) {}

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
