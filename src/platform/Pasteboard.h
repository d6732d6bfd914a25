#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace wendril {

// One pasteboard item: its data under each of its types (MIME types here), in order.
using PasteboardItem = QList<QPair<QString, QByteArray>>;

// How one part of a clipboard read went.
enum class PasteboardReadStatus {
  ok,
  refused,   // the owner said no
  timedOut,  // the owner did not answer in time
  tooLarge,  // more bytes than the read allows; nothing of it was kept
};

// What to read of the clipboard without waiting for its owner.
struct PasteboardReadRequest {
  // The types to fetch when the owner offers them; the rest are only listed.
  QStringList types;
  // Fetch every type the owner offers (a copy of the whole clipboard) instead.
  bool allTypes = false;
  // A type with more bytes than this is not fetched.
  qint64 maxBytes = qint64(256) * 1024 * 1024;
};

// What a clipboard read found.
struct PasteboardContents {
  struct Data {
    PasteboardReadStatus status = PasteboardReadStatus::ok;
    QByteArray bytes;
  };

  // The change count when the read began.
  qint64 changeCount = 0;
  // Whether the owner said what it holds: when it did not, nothing below is known.
  PasteboardReadStatus status = PasteboardReadStatus::ok;
  // The types offered (MIME types), in order; empty when the clipboard is.
  QStringList types;
  // The outcome for each offered type that was asked for.
  QHash<QString, Data> data;
  // On a pasteboard holding more than one item (never the X clipboard), the items after the
  // first with whatever of them could be read, when every type was asked for.
  QList<PasteboardItem> moreItems;

  bool offers(const QString& type) const { return types.contains(type); }
  // The bytes of a fetched type; none when it was not offered, not asked for or not read.
  std::optional<QByteArray> bytes(const QString& type) const;
  // How fetching a type went; none when it was not offered or not asked for.
  std::optional<PasteboardReadStatus> statusOf(const QString& type) const;
};

// The system clipboard as a list of items of typed data.
class Pasteboard {
 public:
  using ReadDone = std::function<void(const PasteboardContents&)>;

  virtual ~Pasteboard() = default;
  // How many items the pasteboard holds.
  virtual int itemCount() = 0;
  // The types the item offers, in order.
  virtual QStringList types(int item) = 0;
  // The item's data for one type; none when it cannot be read.
  virtual std::optional<QByteArray> data(int item, const QString& type) = 0;
  // Reads the clipboard without holding the calling (main) thread on its owner: `done` runs on
  // the main thread, while `context` is there, once the owner answered or its time ran out. The
  // default reads through the calls above.
  virtual void readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done);
  // Clears the pasteboard and puts `text` on it as plain text; false when that failed.
  virtual bool writeString(const QString& text) = 0;
  // Clears the pasteboard and writes all items in one go, byte for byte; false when that failed.
  virtual bool writeItems(const QList<PasteboardItem>& items) = 0;
  // Grows by one with every change of the pasteboard's contents; never waits for an owner.
  virtual qint64 changeCount() = 0;
  // Calls `handler` on the main thread each time a process reads data that this pasteboard
  // wrote, with the reader's process id (0 when unknown). One handler; an empty one clears it.
  virtual void setDataReadHandler(std::function<void(qint32 readerProcessID)> handler) = 0;
  // The process was sent a paste of the text this pasteboard holds now and, being busy, has not
  // asked for it yet: until it has, it gets that text, whatever the pasteboard holds by then.
  // Nothing where a paste is not a request the process makes when it gets to it.
  virtual void keepTextFor(qint32 processID) { (void)processID; }

  // What the calls above give, as a read's answer (for the default and for test doubles).
  static PasteboardContents contentsFrom(Pasteboard& pasteboard, const PasteboardReadRequest& request);
};

}  // namespace wendril
