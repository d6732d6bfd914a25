#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace wendril {

// One pasteboard item: its data under each of its types (MIME types here), in order.
using PasteboardItem = QList<QPair<QString, QByteArray>>;

// The system clipboard as a list of items of typed data.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // How many items the pasteboard holds.
  virtual int itemCount() = 0;
  // The types the item offers, in order.
  virtual QStringList types(int item) = 0;
  // The item's data for one type; none when it cannot be read.
  virtual std::optional<QByteArray> data(int item, const QString& type) = 0;
  // Clears the pasteboard and puts `text` on it as plain text; false when that failed.
  virtual bool writeString(const QString& text) = 0;
  // Clears the pasteboard and writes all items in one go, byte for byte; false when that failed.
  virtual bool writeItems(const QList<PasteboardItem>& items) = 0;
  // Grows by one with every change of the pasteboard's contents.
  virtual qint64 changeCount() = 0;
  // Calls `handler` on the main thread each time a process reads data that this pasteboard
  // wrote, with the reader's process id (0 when unknown). One handler; an empty one clears it.
  virtual void setDataReadHandler(std::function<void(qint32 readerProcessID)> handler) = 0;
};

}  // namespace wendril
