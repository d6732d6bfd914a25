#include "platform/linux/QtPasteboard.h"

#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "platform/linux/X11Display.h"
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
    reader = std::make_unique<X11SelectionReader>(selection, QByteArray(DisplayString(display)));
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

QtPasteboard::~QtPasteboard() {
  reader.reset();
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

bool QtPasteboard::writeItems(const QList<PasteboardItem>& items) {
  return install(mimeDataOf(items), Written::copy);
}

bool QtPasteboard::reofferItems(const QList<PasteboardItem>& items) {
  return install(mimeDataOf(items), Written::reoffer);
}

bool QtPasteboard::writeDictation(const QString& text) {
  auto* data = new QMimeData;
  data->setText(text);
  return install(data, Written::dictation);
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

void QtPasteboard::answerWithText(const void* selectionRequest, PasteboardRequest::Kind kind, const QByteArray& text) {
  const auto* request = static_cast<const xcb_selection_request_event_t*>(selectionRequest);
  const Atom target = request->target;
  // An obsolete requestor names no property: the target is the property then.
  const Atom property = request->property != XCB_NONE ? request->property : target;
  // Only what one request can carry; a longer text is refused, as a long transfer is not offered.
  const long limit = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 1024;
  Atom answered = property;
  x11paste::ErrorTrap trap(display);  // the requestor's window may be gone by now
  if (kind == PasteboardRequest::Kind::targets) {
    const Atom offered[] = {static_cast<Atom>(targetsAtom),   static_cast<Atom>(utf8StringAtom),
                            static_cast<Atom>(plainTextUtf8Atom), static_cast<Atom>(plainTextAtom),
                            static_cast<Atom>(textAtom),      static_cast<Atom>(stringAtom),
                            static_cast<Atom>(htmlAtom)};
    XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), std::size(offered));
  } else if (kind == PasteboardRequest::Kind::html && text.size() * 6 <= limit) {
    // A rich-text field asks for HTML when the list of types it kept says so.
    const QByteArray bytes = QString::fromUtf8(text).toHtmlEscaped().toUtf8();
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

bool QtPasteboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST || !requestHandler) return false;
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
  {
    x11paste::ErrorTrap trap(display);
    asked.client = x11paste::clientOf(display, request->requestor).value_or(0);
    asked.processID = x11paste::clientProcessID(display, request->requestor).value_or(0);
  }
  if (asked.processID != 0) asked.parentProcessIDs = x11paste::parentProcessIDs(asked.processID);
  const std::optional<QByteArray> text = requestHandler(asked);
  if (!text) return false;
  answerWithText(request, asked.kind, *text);
  return true;
}

}  // namespace wendril
