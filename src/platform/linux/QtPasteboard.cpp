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

// Data we put on the clipboard; notices when somebody reads it.
class QtPasteboard::WrittenData final : public QMimeData {
 public:
  explicit WrittenData(QtPasteboard* pasteboard) : pasteboard(pasteboard) {}

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (pasteboard) pasteboard->noteRead();
    return QMimeData::retrieveData(mimeType, type);
  }

 private:
  QPointer<QtPasteboard> pasteboard;
};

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
  readingOurselves = true;
  QByteArray bytes = current->data(type);
  readingOurselves = false;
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
  auto* written = new WrittenData(this);
  written->setText(text);
  return install(written, text.toUtf8());
}

bool QtPasteboard::writeItems(const QList<PasteboardItem>& items) {
  // The X clipboard holds one item: the formats of all items, the first of each type winning.
  auto* written = new WrittenData(this);
  for (const PasteboardItem& item : items) {
    for (const auto& [type, bytes] : item) {
      if (!written->hasFormat(type)) written->setData(type, bytes);
    }
  }
  return install(written, std::nullopt);
}

bool QtPasteboard::install(WrittenData* written, std::optional<QByteArray> text) {
  clipboard->setMimeData(written, mode);
  // Qt answers with our data only while the server names it the owner.
  const bool installed = clipboard->mimeData(mode) == written;
  currentText = installed ? std::move(text) : std::nullopt;
  ownerWindow = installed && display ? XGetSelectionOwner(display, clipboardAtom) : 0;
  return installed;
}

qint64 QtPasteboard::changeCount() {
  // Qt hears of a new owner from an event it may not have handled yet; the server knows now.
  if (ownerWindow != 0 && !isX11DisplayLost() && XGetSelectionOwner(display, clipboardAtom) != ownerWindow) {
    ownerWindow = 0;
    currentText.reset();
    keptText.reset();
    ++count;
  }
  return count;
}

void QtPasteboard::keepTextFor(qint32 processID) {
  if (currentText && processID > 0) keptText = KeptText{processID, *currentText};
}

bool QtPasteboard::answerWithKeptText(const void* selectionRequest, qint32 requestorID) {
  const auto* request = static_cast<const xcb_selection_request_event_t*>(selectionRequest);
  if (!keptText || requestorID != keptText->processID) return false;
  const Atom target = request->target;
  const bool asksForText =
      target == utf8StringAtom || target == plainTextUtf8Atom || target == plainTextAtom || target == textAtom;
  // Still there: Qt hands it over, and that read ends what was owed.
  if (currentText == keptText->utf8) {
    if (asksForText) keptText.reset();
    return false;
  }
  // An obsolete requestor names no property: the target is the property then.
  const Atom property = request->property != XCB_NONE ? request->property : target;
  const QByteArray utf8 = keptText->utf8;
  // Only what one request can carry; a longer text is refused, as a long transfer is not offered.
  const long limit = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 1024;
  Atom answered = property;
  x11paste::ErrorTrap trap(display);  // the requestor's window may be gone by now
  if (target == targetsAtom) {
    const Atom offered[] = {static_cast<Atom>(targetsAtom), static_cast<Atom>(utf8StringAtom),
                            static_cast<Atom>(plainTextUtf8Atom), static_cast<Atom>(plainTextAtom),
                            static_cast<Atom>(textAtom)};
    XChangeProperty(display, request->requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), std::size(offered));
  } else if (asksForText && utf8.size() <= limit) {
    XChangeProperty(display, request->requestor, property, target == textAtom ? utf8StringAtom : target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.constData()),
                    static_cast<int>(utf8.size()));
    keptText.reset();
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
  return true;
}

void QtPasteboard::setDataReadHandler(std::function<void(qint32)> handler) { readHandler = std::move(handler); }

void QtPasteboard::noteRead() {
  if (readingOurselves || !readHandler) return;
  // Without a selection request under way the reader is this process.
  const qint32 readerID = requestorProcessID.value_or(static_cast<qint32>(getpid()));
  QMetaObject::invokeMethod(
      this,
      [this, readerID] {
        if (readHandler) readHandler(readerID);
      },
      Qt::QueuedConnection);
}

bool QtPasteboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
    requestorProcessID.reset();
    return false;
  }
  const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
  if (request->selection != clipboardAtom) return false;
  x11paste::ErrorTrap trap(display);
  const qint32 requestorID = x11paste::clientProcessID(display, request->requestor).value_or(0);
  // A busy process asking at last for what it was sent: Qt would answer with what is there now.
  if (answerWithKeptText(request, requestorID)) return true;
  // Qt serves the request right after this filter; the answer names the reader then.
  requestorProcessID = requestorID;
  QTimer::singleShot(0, this, [this] { requestorProcessID.reset(); });
  return false;
}

}  // namespace wendril
