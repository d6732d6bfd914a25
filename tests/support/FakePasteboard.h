#pragma once

#include <QList>
#include <QPair>
#include <optional>

#include "platform/Pasteboard.h"

namespace wendril::test {

// An in-memory pasteboard; a type whose data is none cannot be read.
class FakePasteboard final : public Pasteboard {
 public:
  using Item = QList<QPair<QString, std::optional<QByteArray>>>;

  int itemCount() override { return static_cast<int>(items.size()); }
  QStringList types(int item) override {
    QStringList result;
    for (const auto& [type, data] : items.at(item)) result.append(type);
    return result;
  }
  std::optional<QByteArray> data(int item, const QString& type) override {
    for (const auto& [t, data] : items.at(item)) {
      if (t == type) return data;
    }
    return std::nullopt;
  }
  bool writeString(const QString& text) override {
    ++writes;
    if (failWrites) return false;
    items = {Item{{QStringLiteral("text/plain"), text.toUtf8()}}};
    ++count;
    return true;
  }
  bool writeItems(const QList<PasteboardItem>& newItems) override {
    ++writes;
    if (failWrites) return false;
    items.clear();
    for (const PasteboardItem& item : newItems) {
      Item stored;
      for (const auto& [type, data] : item) stored.append({type, data});
      items.append(stored);
    }
    ++count;
    return true;
  }
  qint64 changeCount() override { return count; }
  void setDataReadHandler(std::function<void(qint32)> handler) override { readHandler = std::move(handler); }

  // A process reads what we wrote.
  void simulateRead(qint32 processID) {
    if (readHandler) readHandler(processID);
  }
  // The plain text on the pasteboard, if any.
  std::optional<QString> plainText() const {
    for (const Item& item : items) {
      for (const auto& [type, data] : item) {
        if (type == QStringLiteral("text/plain") && data) return QString::fromUtf8(*data);
      }
    }
    return std::nullopt;
  }

  QList<Item> items;
  bool failWrites = false;
  int writes = 0;
  qint64 count = 0;
  std::function<void(qint32)> readHandler;
};

}  // namespace wendril::test
