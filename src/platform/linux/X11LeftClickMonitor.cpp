#include "platform/linux/X11LeftClickMonitor.h"

#include <QSocketNotifier>

#include "platform/linux/X11Display.h"

// X headers last: their macros clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace wendril {

namespace {
constexpr int leftButton = 1;
}

X11LeftClickMonitor::X11LeftClickMonitor(QByteArray displayName) : displayName(std::move(displayName)) {}

X11LeftClickMonitor::~X11LeftClickMonitor() { close(); }

int X11LeftClickMonitor::addLeftMouseDownMonitor(std::function<void()> handler) {
  if (!display && !open()) return -1;
  const int id = nextID++;
  handlers[id] = std::move(handler);
  return id;
}

void X11LeftClickMonitor::removeMonitor(int id) {
  handlers.erase(id);
  if (handlers.empty()) close();
}

bool X11LeftClickMonitor::open() {
  display = openX11Display(displayName.isEmpty() ? nullptr : displayName.constData());
  if (!display) return false;
  int firstEvent = 0;
  int firstError = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &firstEvent, &firstError) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    close();
    return false;
  }
  unsigned char maskBits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(maskBits, XI_RawButtonPress);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(maskBits);
  mask.mask = maskBits;
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // A round trip: once this returns, every later click reaches us.
  XSync(display, False);
  notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { readEvents(); });
  return true;
}

void X11LeftClickMonitor::close() {
  notifier.reset();
  if (display) {
    XCloseDisplay(display);
    display = nullptr;
  }
}

void X11LeftClickMonitor::readEvents() {
  int clicks = 0;
  while (display && !isX11DisplayLost() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie)) continue;
    if (cookie->evtype == XI_RawButtonPress && static_cast<const XIRawEvent*>(cookie->data)->detail == leftButton) {
      ++clicks;
    }
    XFreeEventData(display, cookie);
  }
  // A dead connection's socket stays readable forever: stop watching it.
  if (isX11DisplayLost() && notifier) notifier->setEnabled(false);
  // Handlers run after the queue is read: one may remove itself and close the connection.
  for (int i = 0; i < clicks; ++i) {
    auto current = handlers;
    for (auto& [id, handler] : current) {
      if (handlers.count(id)) handler();
    }
  }
}

}  // namespace wendril
