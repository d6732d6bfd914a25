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
#include <limits>
#include <optional>
#include <utility>

namespace wendril {

// One pasteboard item: its data under each of its types (MIME types here), in order.
using PasteboardItem = QList<QPair<QString, QByteArray>>;

// How one part of a clipboard read went.
enum class PasteboardReadStatus {
  ok,
  refused,   // the owner said no
  timedOut,  // the owner did not answer in time
  tooLarge,  // more bytes than the read allows; nothing of it was kept
  changed,   // the clipboard changed owner while it was read, and again when read anew: nothing is known
};

// What to read of the clipboard without waiting for its owner.
struct PasteboardReadRequest {
  // The types to fetch when the owner offers them; the rest are only listed.
  QStringList types;
  // Fetch every type the owner offers (a copy of the whole clipboard) instead.
  bool allTypes = false;
  // A type with more bytes than this is not fetched.
  qint64 maxBytes = qint64(256) * 1024 * 1024;
  // The bytes of all fetched types together: a type that would take them past this is not kept,
  // whole types before it are.
  qint64 maxTotalBytes = std::numeric_limits<qint64>::max();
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
  // The read's budget for the whole copy, its time or its bytes, ran out: the types past it are
  // not kept (their status says timedOut or tooLarge), so the copy is not whole.
  bool cut = false;
  // On a pasteboard holding more than one item (never the X clipboard), the items after the
  // first with whatever of them could be read, when every type was asked for.
  QList<PasteboardItem> moreItems;

  bool offers(const QString& type) const { return types.contains(type); }
  // The bytes of a fetched type; none when it was not offered, not asked for or not read.
  std::optional<QByteArray> bytes(const QString& type) const;
  // How fetching a type went; none when it was not offered or not asked for.
  std::optional<PasteboardReadStatus> statusOf(const QString& type) const;
};

// A request of another client for what the pasteboard holds.
struct PasteboardRequest {
  enum class Kind {
    targets,  // which types are offered
    text,     // plain text, in any of its encodings
    html,     // text/html
    other,    // any other type
  };
  // The requesting client as the display server names it; 0 when unknown.
  quint64 client = 0;
  // Its process, when known.
  qint32 processID = 0;
  // The processes it may read for: its parents, nearest first, as far as known (a helper a window
  // starts to read its paste, `xclip -o`, reads for that window); for a program that serves the
  // clipboard of a group of programs (Wine's `explorer.exe` for a Wine session), that group.
  QList<qint32> readsForProcessIDs;
  Kind kind = Kind::text;
};

// What a request of another client is answered with: the text owed to it, and whether that text
// carries the password managers' mark.
struct PasteboardAnswer {
  PasteboardAnswer(QByteArray text = {}, bool secret = false) : text(std::move(text)), secret(secret) {}
  QByteArray text;
  bool secret = false;
};

// The system clipboard as a list of items of typed data.
class Pasteboard {
 public:
  using ReadDone = std::function<void(const PasteboardContents&)>;
  using RequestHandler = std::function<std::optional<PasteboardAnswer>(const PasteboardRequest&)>;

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
  // Writes items the user had copied back as the clipboard (the app's own re-offer of them):
  // as writeItems, and holdsReoffer() tells so while they are there.
  virtual bool reofferItems(const QList<PasteboardItem>& items) { return writeItems(items); }
  // Writes a dictated text as the clipboard (the app's own paste): as writeString, and
  // holdsDictation() tells so while it is there; a copy history has it as the dictation already.
  // A `secret` text (words for a password field) carries the mark password managers put on what
  // they copy, "x-kde-passwordManagerHint: secret", so that clipboard histories pass it over.
  virtual bool writeDictation(const QString& text, bool secret) {
    if (!secret) return writeString(text);
    return writeItems({PasteboardItem{{QStringLiteral("text/plain"), text.toUtf8()},
                                      {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")}}});
  }
  // Whether the pasteboard holds what writeDictation wrote, unchanged since.
  virtual bool holdsDictation() { return false; }
  // Gives the pasteboard up: nobody owns it any more; false when that failed.
  virtual bool clear() { return writeItems({}); }
  // Whether the pasteboard holds what reofferItems wrote, unchanged since.
  virtual bool holdsReoffer() { return false; }
  // Leaves `text` where programs still find it once this process no longer serves the pasteboard
  // (X's first cut buffer, which terminals paste when the primary selection has no owner); false
  // where there is no such place or the text cannot be put there.
  virtual bool leaveTextBehind(const QString& text) {
    (void)text;
    return false;
  }
  // The client that has the keyboard focus now, as the display server names clients (the owner
  // of the focused window's resource id); none where that cannot be told.
  virtual std::optional<quint64> focusedClient() { return std::nullopt; }
  // Called on the main thread for each request of another client for data this pasteboard
  // holds. Answers a text when the requestor is owed one: it then gets only that text (a
  // `targets` query lists text types only, and the password managers' mark where the text is
  // secret; HTML, when asked for anyway, is the text with its line breaks, tabs and runs of spaces
  // kept; other types are refused); none serves the contents.
  // One handler; an empty one clears it.
  virtual void setRequestHandler(RequestHandler handler) { (void)handler; }

  // Called on the main thread with true once a read of another owner's copy has waited a while
  // for a long transfer, and with false when that transfer is over. One handler; empty clears it.
  virtual void setLongReadHandler(std::function<void(bool waiting)> handler) { (void)handler; }

  // What the calls above give, as a read's answer (for the default and for test doubles).
  static PasteboardContents contentsFrom(Pasteboard& pasteboard, const PasteboardReadRequest& request);
};

}  // namespace wendril
