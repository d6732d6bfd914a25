#include "platform/linux/WineSessionIndex.h"

#include <QDir>

#include "core/SerialQueue.h"
#include "platform/linux/X11PasteSupport.h"

namespace wendril {

WineSessionIndex::WineSessionIndex() : queue(std::make_unique<SerialQueue>(QStringLiteral("Wendril.WineSessions"))) {}

WineSessionIndex::~WineSessionIndex() { queue.reset(); }

WineSessionIndex& WineSessionIndex::shared() {
  static WineSessionIndex index;
  return index;
}

QList<qint32> WineSessionIndex::membersOf(const QString& session) const {
  std::lock_guard lock(mutex);
  const auto found = sessions.find(session);
  return found == sessions.end() ? QList<qint32>() : found->second;
}

void WineSessionIndex::note(qint32 processID, const QString& session) {
  {
    std::lock_guard lock(mutex);
    QList<qint32>& members = sessions[session];
    if (!members.contains(processID)) members.append(processID);
  }
  refreshSoon();
}

void WineSessionIndex::refreshSoon() {
  {
    std::lock_guard lock(mutex);
    if (lookQueued) return;
    if (lastLook != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(refreshIntervalMs.load())) {
      return;
    }
    lookQueued = true;
  }
  queue->async([this] { look(); });
}

void WineSessionIndex::refreshNow() {
  queue->sync([this] { look(); });
}

void WineSessionIndex::look() {
  std::map<QString, QList<qint32>> found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint32 pid = entry.toInt(&number);
    if (!number) continue;
    if (const std::optional<QString> session = x11paste::wineSessionOf(pid)) found[*session].append(pid);
  }
  std::lock_guard lock(mutex);
  sessions = std::move(found);
  lookQueued = false;
  lastLook = std::chrono::steady_clock::now();
}

}  // namespace wendril
