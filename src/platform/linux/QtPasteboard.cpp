#include "platform/linux/QtPasteboard.h"

#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/linux/X11Display.h"
#include "platform/linux/X11IncrementalSender.h"
#include "platform/linux/X11PasteSupport.h"
#include "platform/linux/X11SelectionReader.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace wendril {

namespace {

// Types worth keeping: MIME types, not X's own targets (TARGETS, MULTIPLE...) nor the
// ones Qt makes up for itself; and the mark password managers put on what they copy, so that
// what is read and written back stays marked.
bool isRealFormat(const QString& type) {
  if (type == QLatin1String("x-kde-passwordManagerHint")) return true;
  return type.contains(QLatin1Char('/')) && !type.startsWith(QLatin1String("application/x-qt-"));
}

}  // namespace

QtPasteboard::QtPasteboard(QObject* parent, QClipboard::Mode mode)
    : QObject(parent), clipboard(QGuiApplication::clipboard()), mode(mode) {
  connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
    if (changed != this->mode) return;
    ++count;
  });
  if (QGuiApplication::platformName() == QLatin1String("xcb")) display = openX11Display();
  if (display) {
    const QByteArray selection =
        mode == QClipboard::Selection ? QByteArrayLiteral("PRIMARY") : QByteArrayLiteral("CLIPBOARD");
    clipboardAtom = XInternAtom(display, selection.constData(), False);
    targetsAtom = XInternAtom(display, "TARGETS", False);
    utf8StringAtom = XInternAtom(display, "UTF8_STRING", False);
    textAtom = XInternAtom(display, "TEXT", False);
    plainTextAtom = XInternAtom(display, "text/plain", False);
    plainTextUtf8Atom = XInternAtom(display, "text/plain;charset=utf-8", False);
    stringAtom = XA_STRING;
    htmlAtom = XInternAtom(display, "text/html", False);
    timestampAtom = XInternAtom(display, "TIMESTAMP", False);
    secretHintAtom = XInternAtom(display, "x-kde-passwordManagerHint", False);
    reader = std::make_unique<X11SelectionReader>(selection, QByteArray(DisplayString(display)));
    // Posted to this object: none runs once it is gone.
    reader->onLongTransfer = [this](bool begun) {
      QMetaObject::invokeMethod(
          this, [this, begun] { noteLongTransfer(begun); }, Qt::QueuedConnection);
    };
    sender = std::make_unique<X11IncrementalSender>();
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

QtPasteboard::~QtPasteboard() {
  reader.reset();
  sender.reset();
  if (display) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    XCloseDisplay(display);
  }
}

void QtPasteboard::setReadTimeouts(int answerMs, int totalMs) {
  if (!reader) return;
  reader->answerTimeoutMs = answerMs;
  reader->totalTimeoutMs = totalMs;
}

// Our own data, and everything on a platform without X, come from Qt without a wait.
bool QtPasteboard::readsOwnData() const {
  return !reader || (mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard());
}

int QtPasteboard::itemCount() { return types(0).isEmpty() ? 0 : 1; }

QStringList QtPasteboard::types(int item) {
  if (item != 0 || !readsOwnData()) return {};
  const QMimeData* current = clipboard->mimeData(mode);
  if (!current) return {};
  QStringList result;
  for (const QString& type : current->formats()) {
    if (isRealFormat(type) && !result.contains(type)) result.append(type);
  }
  return result;
}

std::optional<QByteArray> QtPasteboard::data(int item, const QString& type) {
  if (item != 0 || !readsOwnData()) return std::nullopt;
  const QMimeData* current = clipboard->mimeData(mode);
  if (!current) return std::nullopt;
  QByteArray bytes = current->data(type);
  // Qt answers a failed transfer with nothing; an empty format is worth nothing either.
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

void QtPasteboard::readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) {
  const QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  auto deliver = [guard, hasContext, done = std::move(done)](const PasteboardContents& contents) {
    if (hasContext && !guard) return;
    if (done) done(contents);
  };
  if (readsOwnData()) {
    const PasteboardContents contents = contentsFrom(*this, request);
    QMetaObject::invokeMethod(
        this, [deliver, contents] { deliver(contents); }, Qt::QueuedConnection);
    return;
  }
  reader->read(request, count, this, deliver);
}

bool QtPasteboard::clipboardManagerRuns() const {
  if (!display) return false;
  const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  return manager != 0 && XGetSelectionOwner(display, manager) != 0;
}

void QtPasteboard::setLongReadHandler(std::function<void(bool waiting)> handler) {
  longReadHandler = std::move(handler);
}

// A long transfer is told only once it has lasted a while: most end before anyone would notice.
void QtPasteboard::noteLongTransfer(bool begun) {
  if (!begun) {
    longReadSince.invalidate();
    if (std::exchange(longReadTold, false) && longReadHandler) longReadHandler(false);
    return;
  }
  longReadSince.start();
  const qint64 started = longReadSince.msecsSinceReference();
  QTimer::singleShot(longReadNoticeMs, this, [this, started] {
    if (!longReadSince.isValid() || longReadSince.msecsSinceReference() != started || longReadTold) return;
    longReadTold = true;
    if (longReadHandler) longReadHandler(true);
  });
}

void QtPasteboard::stopReads() {
  if (reader) reader->stop();
}

bool QtPasteboard::waitForReads(std::chrono::steady_clock::time_point deadline) {
  return !reader || reader->waitForStop(deadline);
}

bool QtPasteboard::writeString(const QString& text) {
  auto* written = new QMimeData;
  written->setText(text);
  return install(written, Written::copy);
}

namespace {

// The X clipboard holds one item: the formats of all items, the first of each type winning.
QMimeData* mimeDataOf(const QList<PasteboardItem>& items) {
  auto* written = new QMimeData;
  for (const PasteboardItem& item : items) {
    for (const auto& [type, bytes] : item) {
      if (!written->hasFormat(type)) written->setData(type, bytes);
    }
  }
  return written;
}

}  // namespace

bool QtPasteboard::writeItems(const QList<PasteboardItem>& items) { return install(mimeDataOf(items), Written::copy); }

bool QtPasteboard::reofferItems(const QList<PasteboardItem>& items) {
  return install(mimeDataOf(items), Written::reoffer);
}

bool QtPasteboard::writeDictation(const QString& text, bool secret) {
  auto* data = new QMimeData;
  data->setText(text);
  if (secret) data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  if (!install(data, Written::dictation)) return false;
  dictation = text.toUtf8();
  dictationSecret = secret;
  return true;
}

QByteArray QtPasteboard::htmlOf(const QString& text) {
  // White space kept two ways: as pre-wrap for readers that honour it (Qt keeps tabs then), and
  // as line breaks and non-breaking spaces for the ones that collapse it anyway. A single space
  // between words stays a plain one, so lines still wrap.
  QString html = QStringLiteral("<meta charset=\"utf-8\"><span style=\"white-space:pre-wrap\">");
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text.at(i);
    if (ch == QLatin1Char(' ')) {
      qsizetype end = i;
      while (end < text.size() && text.at(end) == QLatin1Char(' ')) ++end;
      const bool lineStart = i == 0 || text.at(i - 1) == QLatin1Char('\n');
      const bool lineEnd = end == text.size() || text.at(end) == QLatin1Char('\n') || text.at(end) == QLatin1Char('\r');
      if (end - i == 1 && !lineStart && !lineEnd) {
        html += QLatin1Char(' ');
      } else {
        // Every other space of a run is a non-breaking one, so none collapses into its neighbour.
        for (qsizetype k = i; k < end; ++k) {
          const bool plain = (k - i) % 2 == 1 && !(lineEnd && k + 1 == end);
          html += plain ? QLatin1String(" ") : QLatin1String("&nbsp;");
        }
      }
      i = end - 1;
    } else if (ch == QLatin1Char('\n')) {
      html += QLatin1String("<br>");
    } else if (ch == QLatin1Char('\r')) {
      if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n')) html += QLatin1String("<br>");
    } else if (ch == QLatin1Char('<')) {
      html += QLatin1String("&lt;");
    } else if (ch == QLatin1Char('>')) {
      html += QLatin1String("&gt;");
    } else if (ch == QLatin1Char('&')) {
      html += QLatin1String("&amp;");
    } else if (ch == QLatin1Char('"')) {
      html += QLatin1String("&quot;");
    } else {
      html += ch;
    }
  }
  html += QLatin1String("</span>");
  return html.toUtf8();
}

bool QtPasteboard::holdsReoffer() {
  changeCount();  // hears of a new owner the server already knows
  return written == Written::reoffer && (ownerWindow != 0 || !display);
}

bool QtPasteboard::holdsDictation() {
  changeCount();
  return written == Written::dictation && (ownerWindow != 0 || !display);
}

bool QtPasteboard::clear() {
  clipboard->clear(mode);
  ownerWindow = 0;
  written = Written::copy;
  return !(mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard());
}

bool QtPasteboard::leaveTextBehind(const QString& text) {
  if (mode != QClipboard::Selection || !display || isX11DisplayLost()) return false;
  // Terminals read the cut buffer as Latin-1: other text would come out garbled.
  if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0xff; })) return false;
  const QByteArray bytes = text.toLatin1();
  x11paste::ErrorTrap trap(display);
  XChangeProperty(display, DefaultRootWindow(display), XA_CUT_BUFFER0, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
  return !trap.failed();
}

bool QtPasteboard::install(QMimeData* data, Written what) {
  clipboard->setMimeData(data, mode);
  // Qt answers with our data only while the server names it the owner.
  const bool installed = clipboard->mimeData(mode) == data;
  ownerWindow = installed && display ? XGetSelectionOwner(display, clipboardAtom) : 0;
  written = installed ? what : Written::copy;
  return installed;
}

qint64 QtPasteboard::changeCount() {
  // Qt hears of a new owner from an event it may not have handled yet; the server knows now.
  if (ownerWindow != 0 && !isX11DisplayLost() && XGetSelectionOwner(display, clipboardAtom) != ownerWindow) {
    ownerWindow = 0;
    written = Written::copy;
    ++count;
  }
  return count;
}

std::optional<quint64> QtPasteboard::focusedClient() {
  if (!display || isX11DisplayLost()) return std::nullopt;
  return x11paste::focusedClient(display);
}

void QtPasteboard::setRequestHandler(RequestHandler handler) { requestHandler = std::move(handler); }

void QtPasteboard::answerWithText(const void* selectionRequest, PasteboardRequest::Kind kind,
                                  const PasteboardAnswer& answer) {
  const QByteArray& text = answer.text;
  const auto* request = static_cast<const xcb_selection_request_event_t*>(selectionRequest);
  const Atom target = request->target;
  // An obsolete requestor names no property: the target is the property then.
  const Atom property = request->property != XCB_NONE ? request->property : target;
  // Only what one request can carry; a longer text is refused, as a long transfer is not offered.
  const long limit = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 1024;
  Atom answered = property;
  x11paste::ErrorTrap trap(display);  // the requestor's window may be gone by now
  if (kind == PasteboardRequest::Kind::targets) {
    // HTML goes unlisted: a program that prefers it (an office suite, a browser's rich field)
    // takes the text then, with every space, tab and line as dictated. It is still answered when
    // asked, to a reader holding an older list that named it.
    const Atom offered[] = {static_cast<Atom>(targetsAtom),       static_cast<Atom>(utf8StringAtom),
                            static_cast<Atom>(plainTextUtf8Atom), static_cast<Atom>(plainTextAtom),
                            static_cast<Atom>(textAtom),          static_cast<Atom>(stringAtom),
                            static_cast<Atom>(secretHintAtom)};
    // Words for a password field keep their mark in every list of what is offered.
    const bool secret = answer.secret || (written == Written::dictation && dictationSecret);
    const int count = int(std::size(offered)) - (secret ? 0 : 1);
    XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), count);
  } else if (kind == PasteboardRequest::Kind::other && target == secretHintAtom && answer.secret) {
    // Words for a password field served from what is owed, whatever the clipboard shows now.
    static const QByteArray mark = QByteArrayLiteral("secret");
    XChangeProperty(display, request->requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(mark.constData()), static_cast<int>(mark.size()));
  } else if (kind == PasteboardRequest::Kind::html && text.size() * 6 + 128 <= limit) {
    // A rich-text field asks for HTML when the list of types it kept says so.
    const QByteArray bytes = htmlOf(QString::fromUtf8(text));
    XChangeProperty(display, request->requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<int>(bytes.size()));
  } else if (kind == PasteboardRequest::Kind::text && text.size() <= limit) {
    // STRING is Latin-1; everything else is asked for as UTF-8.
    const QByteArray bytes = target == stringAtom ? QString::fromUtf8(text).toLatin1() : text;
    XChangeProperty(display, request->requestor, property, target == textAtom ? utf8StringAtom : target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.constData()),
                    static_cast<int>(bytes.size()));
  } else {
    answered = None;
  }
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.display = display;
  notify.xselection.requestor = request->requestor;
  notify.xselection.selection = request->selection;
  notify.xselection.target = target;
  notify.xselection.property = answered;
  notify.xselection.time = request->time;
  XSendEvent(display, request->requestor, False, NoEventMask, &notify);
  XFlush(display);
}

bool QtPasteboard::answerPieceByPiece(const void* selectionRequest) {
  const auto* request = static_cast<const xcb_selection_request_event_t*>(selectionRequest);
  const QMimeData* current = clipboard->mimeData(mode);
  if (!current) return false;
  const Atom target = request->target;
  if (target == targetsAtom) return false;
  const bool textTarget = target == utf8StringAtom || target == textAtom || target == stringAtom;
  // Most answers fit in one piece: Qt gives those, without the conversions below.
  const QString plain = QStringLiteral("text/plain");
  if (textTarget && current->data(plain).size() <= sender->pieceBytes) return false;
  QByteArray bytes;
  Atom type = target;
  if (target == stringAtom) {
    bytes = current->text().toLatin1();
  } else if (textTarget) {
    bytes = current->text().toUtf8();
    type = utf8StringAtom;
  } else {
    char* name = XGetAtomName(display, target);
    if (!name) return false;
    const QString format = QString::fromUtf8(name);
    XFree(name);
    if (current->hasFormat(format)) {
      bytes = current->data(format);
    } else if (target == plainTextUtf8Atom && current->hasText()) {
      bytes = current->text().toUtf8();
    } else {
      return false;
    }
  }
  if (bytes.size() <= sender->pieceBytes) return false;
  // An obsolete requestor names no property: the target is the property then.
  const Atom property = request->property != XCB_NONE ? request->property : target;
  return sender->send(request->requestor, request->selection, target, property, type, bytes, request->time);
}

bool QtPasteboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
  const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
  // Only requests for what we wrote last; Qt deals with the rest.
  if (request->selection != clipboardAtom || ownerWindow == 0 || request->owner != ownerWindow) return false;
  const Atom target = request->target;
  if (target == timestampAtom) return false;
  PasteboardRequest asked;
  if (target == targetsAtom) {
    asked.kind = PasteboardRequest::Kind::targets;
  } else if (target == utf8StringAtom || target == plainTextUtf8Atom || target == plainTextAtom || target == textAtom ||
             target == stringAtom) {
    asked.kind = PasteboardRequest::Kind::text;
  } else if (target == htmlAtom) {
    asked.kind = PasteboardRequest::Kind::html;
  } else {
    asked.kind = PasteboardRequest::Kind::other;
  }
  std::optional<PasteboardAnswer> text;
  if (requestHandler) {
    {
      x11paste::ErrorTrap trap(display);
      asked.client = x11paste::clientOf(display, request->requestor).value_or(0);
      asked.processID = x11paste::clientProcessID(display, request->requestor).value_or(0);
    }
    if (asked.processID != 0) asked.readsForProcessIDs = x11paste::readsForProcessIDs(asked.processID);
    text = requestHandler(asked);
  }
  // Qt would refuse HTML it was never given; a reader that asks for it (a browser that read the
  // list once, a rich field that kept an older one) would paste nothing at all.
  if (!text && written == Written::dictation && asked.kind == PasteboardRequest::Kind::html) text = dictation;
  // Qt answers the mark from what was written, unless what is owed is secret.
  if (target == secretHintAtom && !(text && text->secret)) return false;
  if (!text) return answerPieceByPiece(request);
  answerWithText(request, asked.kind, *text);
  return true;
}

}  // namespace wendril
