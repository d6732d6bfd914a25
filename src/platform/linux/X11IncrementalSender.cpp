#include "platform/linux/X11IncrementalSender.h"

#include <QSocketNotifier>
#include <algorithm>

#include "platform/linux/X11Display.h"
#include "platform/linux/X11PasteSupport.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wendril {

X11IncrementalSender::X11IncrementalSender(QObject* parent) : QObject(parent) {}

X11IncrementalSender::~X11IncrementalSender() {
  notifier.reset();
  if (display) XCloseDisplay(display);
}

bool X11IncrementalSender::open() {
  if (display) return !isX11DisplayLost();
  display = openX11Display();
  if (!display) return false;
  incrAtom = XInternAtom(display, "INCR", False);
  notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
  connect(notifier.get(), &QSocketNotifier::activated, this, [this] { processEvents(); });
  return true;
}

bool X11IncrementalSender::send(unsigned long requestor, unsigned long selection, unsigned long target,
                                unsigned long property, unsigned long type, const QByteArray& data,
                                unsigned long time) {
  if (!open()) return false;
  dropAbandoned();
  // The requestor asked anew where a transfer was under way: it gave that one up.
  const auto same = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
    return transfer.requestor == requestor && transfer.property == property;
  });
  if (same != transfers.end()) transfers.erase(same);
  bool failed = false;
  {
    x11paste::ErrorTrap trap(display);
    // Its deletions of the property ask for each next piece.
    XSelectInput(display, requestor, PropertyChangeMask);
    // The announced size is a lower bound, as the convention has it.
    const long size = static_cast<long>(std::min<qsizetype>(data.size(), 0x7fffffff));
    XChangeProperty(display, requestor, property, incrAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.display = display;
    notify.xselection.requestor = requestor;
    notify.xselection.selection = selection;
    notify.xselection.target = target;
    notify.xselection.property = property;
    notify.xselection.time = time;
    XSendEvent(display, requestor, False, NoEventMask, &notify);
    failed = trap.failed();
  }
  if (!failed) transfers.push_back({requestor, property, type, data, 0, std::chrono::steady_clock::now()});
  // The trap's round trip may have queued what the notifier will not hear of again.
  processEvents();
  return !failed;
}

void X11IncrementalSender::processEvents() {
  if (!display || isX11DisplayLost()) return;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != PropertyNotify || event.xproperty.state != PropertyDelete) continue;
    const auto transfer = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == event.xproperty.window && t.property == event.xproperty.atom;
    });
    if (transfer == transfers.end()) continue;
    const bool last = transfer->sent == transfer->data.size();
    sendNextPiece(*transfer);
    // The empty piece has gone out: the transfer is over.
    if (last) forget(transfer);
  }
  dropAbandoned();
}

void X11IncrementalSender::sendNextPiece(Transfer& transfer) {
  // Never more than one request carries, on a server without big requests too.
  const qsizetype carried = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 1024;
  const qsizetype size = std::min({pieceBytes, carried, transfer.data.size() - transfer.sent});
  x11paste::ErrorTrap trap(display);  // the requestor's window may be gone by now
  XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data.constData() + transfer.sent),
                  static_cast<int>(size));
  XFlush(display);
  transfer.sent += size;
  transfer.lastAsked = std::chrono::steady_clock::now();
}

void X11IncrementalSender::forget(std::vector<Transfer>::iterator transfer) {
  const unsigned long requestor = transfer->requestor;
  transfers.erase(transfer);
  const bool stillWatched = std::any_of(transfers.cbegin(), transfers.cend(),
                                        [requestor](const Transfer& t) { return t.requestor == requestor; });
  if (stillWatched) return;
  x11paste::ErrorTrap trap(display);
  XSelectInput(display, requestor, NoEventMask);
  XFlush(display);
}

void X11IncrementalSender::dropAbandoned() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = transfers.begin(); it != transfers.end();) {
    if (now - it->lastAsked < abandonAfter) {
      ++it;
      continue;
    }
    forget(it);
    it = transfers.begin();
  }
}

}  // namespace wendril
