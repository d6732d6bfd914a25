#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/SerialQueue.h"
#include "platform/Pasteboard.h"

namespace wendril {

// Reads an X selection (the clipboard) on a thread of its own, over a connection of its own:
// the list of types, then each wanted type in turn, long transfers piece by piece. An owner that
// never answers costs this thread a time limit and never the caller; one that goes away while it
// sends a long copy, no wait at all. A read hands on one owner's
// copy: one that sees the owner change starts over, once, then ends as `changed`. Reads run one at
// a time.
class X11SelectionReader {
 public:
  // `selection` names the X selection, e.g. "CLIPBOARD"; `display` is the X display's name
  // (empty: $DISPLAY).
  explicit X11SelectionReader(QByteArray selection = QByteArrayLiteral("CLIPBOARD"), QByteArray display = {});
  ~X11SelectionReader();
  X11SelectionReader(const X11SelectionReader&) = delete;
  X11SelectionReader& operator=(const X11SelectionReader&) = delete;

  // How long the owner may take over each answer (the list, one type), and over a whole read. After one
  // unanswered question the owner is taken as hung: nothing more is asked of it until another
  // owner takes the selection (or it takes it anew).
  std::atomic<int> answerTimeoutMs = 300;
  std::atomic<int> totalTimeoutMs = 5000;
  // A long transfer that keeps coming is not cut at the read's bound: the owner may be silent
  // this long between two pieces, and the transfer may take as long as its announced size (or
  // what came so far, when more) needs at the slow rate below, within the cap.
  std::atomic<int> pieceSilenceMs = 5000;
  std::atomic<qint64> longTransferBytesPerSecond = 256 * 1024;
  // One read's time in all, from its call, whatever its long transfers and however many types it
  // has (and the reads queued before it took): a type not read whole by then is not kept, nor
  // asked for when it comes later, and the read says it is cut. The bytes it keeps in all are the
  // request's own budget.
  std::atomic<int> readCapMs = 30000;
  // Runs on the reader's thread with true when a long transfer begins, false when it ended
  // (however). Set before the first read.
  std::function<void(bool)> onLongTransfer;
  // How long a window of an ended read is kept after its owner last wrote to it: an owner may
  // still answer a question the read no longer waits for, and one that writes to a window that
  // is gone may die of it.
  std::atomic<int> lingerMs = 10000;

  // Reads on the reader's thread; `done` runs on the main thread while `context` is there.
  // `changeCount` is handed back in the contents.
  void read(const PasteboardReadRequest& request, qint64 changeCount, QObject* context,
            std::function<void(const PasteboardContents&)> done);

  // Ends reading without waiting: the read under way stops waiting for its owner, queued ones are
  // dropped, new ones refused, and none of them answers.
  void stop();
  // Waits until no read runs any more, until `deadline` at the latest; false when one still does.
  bool waitForStop(std::chrono::steady_clock::time_point deadline);

  // The reader's connection (internal).
  struct Connection;

 private:
  // `asked`: when read() was called.
  PasteboardContents perform(const PasteboardReadRequest& request, std::chrono::steady_clock::time_point asked);

  const QByteArray selectionName;
  const QByteArray displayName;
  std::atomic<bool> stopping = false;
  const int wakeFd;  // readable once stopping: wakes a read waiting for its owner
  std::mutex pendingMutex;
  std::condition_variable pendingDone;
  int pending = 0;  // reads queued or under way
  // Only ever touched on the queue's thread; it goes after the queue has joined.
  std::unique_ptr<Connection> connection;
  SerialQueue queue{QStringLiteral("clipboard-read")};
};

}  // namespace wendril
