/*
 * Copies a pasteboard into a snapshot within size limits and looks types up in it. Each requested
 * type of the first item gets a status; further items are read only when all types are asked for,
 * out of the same byte budget. `readContents` reads synchronously and calls back before it
 * returns.
 */
#include "platform/Pasteboard.h"

namespace wendril {

std::optional<QByteArray> PasteboardContents::bytes(const QString& type) const {
  const auto found = data.constFind(type);
  if (found == data.cend() || found->status != PasteboardReadStatus::ok) return std::nullopt;
  return found->bytes;
}

std::optional<PasteboardReadStatus> PasteboardContents::statusOf(const QString& type) const {
  const auto found = data.constFind(type);
  if (found == data.cend()) return std::nullopt;
  return found->status;
}

PasteboardContents Pasteboard::contentsFrom(Pasteboard& pasteboard, const PasteboardReadRequest& request) {
  PasteboardContents contents;
  contents.changeCount = pasteboard.changeCount();
  if (pasteboard.itemCount() == 0) return contents;
  contents.types = pasteboard.types(0);
  // With 100 bytes in total and 80 per type, sizes 70, 40 and 20 keep the first and third; the
  // second sets `cut`.
  qint64 left = request.maxTotalBytes;
  for (const QString& type : std::as_const(contents.types)) {
    if (!request.allTypes && !request.types.contains(type)) continue;
    PasteboardContents::Data fetched;
    if (const std::optional<QByteArray> bytes = pasteboard.data(0, type)) {
      if (bytes->size() > request.maxBytes) {
        fetched.status = PasteboardReadStatus::tooLarge;
      } else if (bytes->size() > left) {
        fetched.status = PasteboardReadStatus::tooLarge;
        contents.cut = true;
      } else {
        fetched.bytes = *bytes;
        left -= bytes->size();
      }
    } else {
      fetched.status = PasteboardReadStatus::refused;
    }
    contents.data.insert(type, fetched);
  }
  if (!request.allTypes) return contents;
  for (int index = 1; index < pasteboard.itemCount(); ++index) {
    PasteboardItem item;
    for (const QString& type : pasteboard.types(index)) {
      const std::optional<QByteArray> bytes = pasteboard.data(index, type);
      // Unlike in the first item, these leave no status, and an item left empty is still appended.
      if (!bytes || bytes->size() > request.maxBytes) continue;
      if (bytes->size() > left) {
        contents.cut = true;
        continue;
      }
      left -= bytes->size();
      item.append({type, *bytes});
    }
    contents.moreItems.append(item);
  }
  return contents;
}

void Pasteboard::readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) {
  const QPointer<QObject> guard(context);
  const PasteboardContents contents = contentsFrom(*this, request);
  // Drops the answer if `context` was destroyed during the reads; one null from the start still
  // gets it.
  if (context && !guard) return;
  if (done) done(contents);
}

}  // namespace wendril
