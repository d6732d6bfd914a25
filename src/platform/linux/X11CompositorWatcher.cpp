#include "platform/linux/X11CompositorWatcher.h"
#include "platform/linux/X11Display.h"

#include <QSocketNotifier>

// X headers last: their macros clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace wendril {

X11CompositorWatcher::X11CompositorWatcher(QByteArray displayName) {
  display = openX11Display(displayName.isEmpty() ? nullptr : displayName.constData());
  if (!display) return;
  int errorBase = 0;
  if (!XFixesQueryExtension(display, &xfixesEventBase, &errorBase)) {
    XCloseDisplay(display);
    display = nullptr;
    return;
  }
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
  selection = XInternAtom(display, name.constData(), False);
  XFixesSelectSelectionInput(display, DefaultRootWindow(display), selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // Asked after selecting the events: a change in between still arrives as one.
  compositing = ownerPresent();
  notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { readEvents(); });
}

X11CompositorWatcher::~X11CompositorWatcher() {
  notifier.reset();
  if (display) XCloseDisplay(display);
}

bool X11CompositorWatcher::isCompositing() { return compositing; }

int X11CompositorWatcher::addObserver(std::function<void(bool)> handler) {
  const int id = nextID++;
  observers[id] = std::move(handler);
  return id;
}

void X11CompositorWatcher::removeObserver(int id) { observers.erase(id); }

bool X11CompositorWatcher::ownerPresent() { return XGetSelectionOwner(display, selection) != None; }

void X11CompositorWatcher::readEvents() {
  bool changed = false;
  while (display && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == xfixesEventBase + XFixesSelectionNotify) changed = true;
  }
  if (!changed) return;
  // The owner now, not the one an event named: several changes may have queued up.
  const bool now = ownerPresent();
  if (now == compositing) return;
  compositing = now;
  auto current = observers;
  for (auto& [id, handler] : current) {
    if (observers.count(id)) handler(now);
  }
}

}  // namespace wendril
