#include "platform/linux/QtPasteboard.h"

#include <poll.h>
#include <unistd.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "platform/linux/X11PasteSupport.h"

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
    if (changed == this->mode) ++count;
  });
  if (QGuiApplication::platformName() == QLatin1String("xcb")) display = XOpenDisplay(nullptr);
  if (display) {
    probeWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    clipboardAtom = mode == QClipboard::Selection ? XA_PRIMARY : XInternAtom(display, "CLIPBOARD", False);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

QtPasteboard::~QtPasteboard() {
  if (display) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    XDestroyWindow(display, probeWindow);
    XCloseDisplay(display);
  }
}

int QtPasteboard::itemCount() {
  const bool owned = mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
  if (!owned && display && !ownerAnswers()) return 0;
  return types(0).isEmpty() ? 0 : 1;
}

QStringList QtPasteboard::types(int item) {
  const QMimeData* current = item == 0 ? clipboard->mimeData(mode) : nullptr;
  if (!current) return {};
  QStringList result;
  for (const QString& type : current->formats()) {
    if (isRealFormat(type) && !result.contains(type)) result.append(type);
  }
  return result;
}

std::optional<QByteArray> QtPasteboard::data(int item, const QString& type) {
  const QMimeData* current = item == 0 ? clipboard->mimeData(mode) : nullptr;
  if (!current) return std::nullopt;
  readingOurselves = true;
  QByteArray bytes = current->data(type);
  readingOurselves = false;
  // Qt answers a failed transfer with nothing; an empty format is worth nothing either.
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

bool QtPasteboard::writeString(const QString& text) {
  auto* written = new WrittenData(this);
  written->setText(text);
  return install(written);
}

bool QtPasteboard::writeItems(const QList<PasteboardItem>& items) {
  // The X clipboard holds one item: the formats of all items, the first of each type winning.
  auto* written = new WrittenData(this);
  for (const PasteboardItem& item : items) {
    for (const auto& [type, bytes] : item) {
      if (!written->hasFormat(type)) written->setData(type, bytes);
    }
  }
  return install(written);
}

bool QtPasteboard::install(WrittenData* written) {
  clipboard->setMimeData(written, mode);
  // Qt answers with our data only while the server names it the owner.
  return clipboard->mimeData(mode) == written;
}

qint64 QtPasteboard::changeCount() { return count; }

void QtPasteboard::setDataReadHandler(std::function<void(qint32)> handler) { readHandler = std::move(handler); }

void QtPasteboard::noteRead() {
  if (readingOurselves || !readHandler) return;
  // Without a selection request under way the reader is this process.
  const qint32 reader = requestorProcessID.value_or(static_cast<qint32>(getpid()));
  QMetaObject::invokeMethod(
      this,
      [this, reader] {
        if (readHandler) readHandler(reader);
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
  // Qt serves the request right after this filter; the answer names the reader then.
  x11paste::ErrorTrap trap(display);
  requestorProcessID = x11paste::clientProcessID(display, request->requestor).value_or(0);
  QTimer::singleShot(0, this, [this] { requestorProcessID.reset(); });
  return false;
}

bool QtPasteboard::ownerAnswers() {
  if (XGetSelectionOwner(display, clipboardAtom) == None) return false;
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom property = XInternAtom(display, "WENDRIL_CLIPBOARD_PROBE", False);
  XConvertSelection(display, clipboardAtom, targets, property, probeWindow, CurrentTime);
  XFlush(display);
  QElapsedTimer waited;
  waited.start();
  bool answered = false;
  bool readable = false;
  while (!answered) {
    XEvent event;
    while (XCheckTypedWindowEvent(display, probeWindow, SelectionNotify, &event)) {
      if (event.xselection.selection != clipboardAtom) continue;
      answered = true;
      readable = event.xselection.property != None;
    }
    const qint64 left = ownerProbeTimeoutMs - waited.elapsed();
    if (answered || left <= 0) break;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
    XEventsQueued(display, QueuedAfterReading);
  }
  XDeleteProperty(display, probeWindow, property);
  XFlush(display);
  return readable;
}

}  // namespace wendril
