#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <optional>
#include <utility>

#include "platform/Pasteboard.h"

namespace wendril::test {

// An in-memory pasteboard; a type whose data is none cannot be read (its owner refuses it).
// Reads answer at once unless held; an owner can be made to never answer, for one type or
// for all of it.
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
    if (silentTypes.contains(type)) return std::nullopt;
    for (const auto& [t, data] : items.at(item)) {
      if (t == type) return data;
    }
    return std::nullopt;
  }
  void readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) override {
    ++reads;
    const QPointer<QObject> guard(context);
    PendingRead read{request, count, [guard, hasContext = context != nullptr, done](const PasteboardContents& c) {
                       if (hasContext && !guard) return;
                       if (done) done(c);
                     }};
    if (holdReads) {
      heldReads.append(read);
      return;
    }
    answer(read);
  }
  // Answers the reads held so far with what the clipboard holds now.
  void releaseReads() {
    const QList<PendingRead> pending = std::exchange(heldReads, {});
    for (const PendingRead& read : pending) answer(read);
  }
  bool writeString(const QString& text) override {
    ++writes;
    reoffered = false;
    if (failWrites) return false;
    items = {Item{{QStringLiteral("text/plain"), text.toUtf8()}}};
    ++count;
    ownCount = count;
    return true;
  }
  bool reofferItems(const QList<PasteboardItem>& newItems) override {
    const bool written = writeItems(newItems);
    reoffered = written;
    return written;
  }
  bool holdsReoffer() override { return reoffered; }
  bool leaveTextBehind(const QString& text) override {
    leftBehind = text;
    return true;
  }
  std::optional<quint64> focusedClient() override { return focused; }
  bool writeItems(const QList<PasteboardItem>& newItems) override {
    ++writes;
    reoffered = false;
    if (failWrites) return false;
    items.clear();
    for (const PasteboardItem& item : newItems) {
      Item stored;
      for (const auto& [type, data] : item) stored.append({type, data});
      items.append(stored);
    }
    ++count;
    ownCount = count;
    return true;
  }
  qint64 changeCount() override { return count; }
  void setRequestHandler(RequestHandler handler) override { requestHandler = std::move(handler); }

  // A client asks for the text on the pasteboard (first which types there are, as X clients do):
  // gets the text it is owed, or else the plain text there is. Only while what we wrote is there
  // do we answer; another owner (count changed by the test) answers for itself.
  std::optional<QString> simulateRead(quint64 client) {
    if (count != ownCount) return plainText();
    PasteboardRequest request;
    request.client = client;
    request.kind = PasteboardRequest::Kind::targets;
    if (requestHandler) requestHandler(request);
    request.kind = PasteboardRequest::Kind::text;
    if (requestHandler) {
      if (const std::optional<PasteboardAnswer> owed = requestHandler(request)) return QString::fromUtf8(owed->text);
    }
    return plainText();
  }
  // The text a client is owed, without taking it.
  std::optional<QString> owedTo(quint64 client) {
    PasteboardRequest request;
    request.client = client;
    request.kind = PasteboardRequest::Kind::targets;
    if (!requestHandler) return std::nullopt;
    const std::optional<PasteboardAnswer> owed = requestHandler(request);
    return owed ? std::optional(QString::fromUtf8(owed->text)) : std::nullopt;
  }
  // Whether what a client is owed carries the password managers' mark; none when it is owed nothing.
  std::optional<bool> owedSecretTo(quint64 client) {
    PasteboardRequest request;
    request.client = client;
    request.kind = PasteboardRequest::Kind::targets;
    if (!requestHandler) return std::nullopt;
    const std::optional<PasteboardAnswer> owed = requestHandler(request);
    return owed ? std::optional(owed->secret) : std::nullopt;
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
  // The client with the keyboard focus.
  std::optional<quint64> focused;
  bool reoffered = false;
  std::optional<QString> leftBehind;  // what leaveTextBehind() was given last
  bool failWrites = false;
  int writes = 0;
  qint64 count = 0;
  qint64 ownCount = -1;  // the count right after our last write
  RequestHandler requestHandler;
  // The owner never says what it holds.
  bool ownerSilent = false;
  // Types the owner offers and never sends.
  QSet<QString> silentTypes;
  // Reads find the clipboard changing owner while they read.
  bool ownerChanging = false;
  // Reads wait for releaseReads().
  bool holdReads = false;
  int reads = 0;

 private:
  struct PendingRead {
    PasteboardReadRequest request;
    qint64 changeCount;
    ReadDone done;
  };
  void answer(const PendingRead& read) {
    PasteboardContents contents;
    if (ownerSilent && !items.isEmpty()) {
      contents.status = PasteboardReadStatus::timedOut;
    } else if (ownerChanging) {
      contents.status = PasteboardReadStatus::changed;
    } else {
      contents = contentsFrom(*this, read.request);
      for (const QString& type : std::as_const(silentTypes)) {
        if (contents.data.contains(type)) contents.data[type] = {PasteboardReadStatus::timedOut, {}};
      }
    }
    contents.changeCount = read.changeCount;
    read.done(contents);
  }
  QList<PendingRead> heldReads;
};

}  // namespace wendril::test
