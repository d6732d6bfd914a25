#pragma once

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

#include "platform/Pasteboard.h"

typedef struct _XDisplay Display;

namespace wendril {

class X11IncrementalSender;
class X11SelectionReader;

// The CLIPBOARD selection: one item holding every format the owner offers (MIME types only,
// not X's own targets), written back byte for byte through QClipboard. Another owner's data is
// read over a connection and thread of the pasteboard's own by readContents alone, never through
// QClipboard, whose reads hold the main thread while the owner takes its time: the synchronous
// calls know only this process's own data and answer an empty clipboard while another process
// owns it. While it owns the selection, each request of another client is reported with the
// client the X-Resource extension names, and answered with the text the handler gives for it or
// else with what was written. With `mode` QClipboard::Selection, the same for the primary
// selection. Main thread only.
class QtPasteboard final : public QObject, public Pasteboard, public QAbstractNativeEventFilter {
 public:
  explicit QtPasteboard(QObject* parent = nullptr, QClipboard::Mode mode = QClipboard::Clipboard);
  ~QtPasteboard() override;

  int itemCount() override;
  QStringList types(int item) override;
  std::optional<QByteArray> data(int item, const QString& type) override;
  void readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) override;
  bool writeString(const QString& text) override;
  bool writeItems(const QList<PasteboardItem>& items) override;
  qint64 changeCount() override;
  bool reofferItems(const QList<PasteboardItem>& items) override;
  bool holdsReoffer() override;
  bool writeDictation(const QString& text, bool secret) override;
  bool holdsDictation() override;
  bool clear() override;
  bool leaveTextBehind(const QString& text) override;
  std::optional<quint64> focusedClient() override;
  void setRequestHandler(RequestHandler handler) override;
  void setLongReadHandler(std::function<void(bool waiting)> handler) override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // A dictated text as HTML that keeps its lines, blank lines, tabs and runs of spaces.
  static QByteArray htmlOf(const QString& text);

  // How long another owner may take over each answer, and over a whole read; an owner that
  // ran out of time is not asked again while it holds the clipboard.
  void setReadTimeouts(int answerMs, int totalMs);

  // Whether a clipboard manager runs (one owns CLIPBOARD_MANAGER): it keeps what this process
  // serves as the clipboard once the process goes.
  bool clipboardManagerRuns() const;

  // How long a long transfer runs before the long-read handler hears of it.
  int longReadNoticeMs = 1000;

  // Ends the reads of other owners without waiting: the one under way gives up at once, queued
  // ones are dropped, none answers (at quit). Then waits for that, until `deadline` at the
  // latest; false when a read still runs.
  void stopReads();
  bool waitForReads(std::chrono::steady_clock::time_point deadline);

 private:
  enum class Written { copy, reoffer, dictation };
  bool install(QMimeData* data, Written what);
  bool readsOwnData() const;
  // Answers a request for our own data that one piece does not carry, piece by piece in pieces
  // every reader takes; false leaves it to Qt.
  bool answerPieceByPiece(const void* selectionRequest);
  // Answers a request with `text` alone: its text types, the text (as HTML too), or a refusal.
  void answerWithText(const void* selectionRequest, PasteboardRequest::Kind kind, const PasteboardAnswer& answer);

  QClipboard* clipboard;
  const QClipboard::Mode mode;
  Display* display = nullptr;
  unsigned long clipboardAtom = 0;  // the selection this pasteboard is
  std::unique_ptr<X11SelectionReader> reader;
  std::unique_ptr<X11IncrementalSender> sender;
  qint64 count = 0;
  RequestHandler requestHandler;
  std::function<void(bool)> longReadHandler;
  // A long transfer under way since `longReadSince` (valid while one is), and whether the handler
  // was told.
  QElapsedTimer longReadSince;
  bool longReadTold = false;
  void noteLongTransfer(bool begun);
  unsigned long ownerWindow = 0;    // Qt's window that owns the selection since our last write
  Written written = Written::copy;  // what our last write was
  QByteArray dictation;             // the words of the last writeDictation
  bool dictationSecret = false;     // they carry the password managers' mark
  // The targets a text is offered as.
  unsigned long targetsAtom = 0;
  unsigned long utf8StringAtom = 0;
  unsigned long textAtom = 0;
  unsigned long plainTextAtom = 0;
  unsigned long plainTextUtf8Atom = 0;
  unsigned long stringAtom = 0;
  unsigned long htmlAtom = 0;
  unsigned long timestampAtom = 0;
  unsigned long secretHintAtom = 0;
};

}  // namespace wendril
