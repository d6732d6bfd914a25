#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11Display.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <deque>
#include <set>
#include <vector>

#include "platform/linux/X11PasteSupport.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendril {

using x11paste::ErrorTrap;
using x11paste::readLongs;

namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

X11FrontmostApplication::X11FrontmostApplication(QObject* parent) : QObject(parent) {
  display = openX11Display(nullptr);
  if (!display) return;
  root = DefaultRootWindow(display);
  XSelectInput(display, root, PropertyChangeMask);
  XFlush(display);
  notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] { drainEvents(); });
}

X11FrontmostApplication::~X11FrontmostApplication() {
  delete notifier;
  if (display) XCloseDisplay(display);
}

std::optional<RunningApplication> X11FrontmostApplication::frontmostApplication() {
  if (!display) return std::nullopt;
  const unsigned long window = activeClientWindow();
  if (!window) return std::nullopt;
  const std::optional<qint32> processID = processOf(window);
  if (!processID) return std::nullopt;
  return RunningApplication{*processID, applicationNameOf(window, *processID)};
}

bool X11FrontmostApplication::clipboardServedElsewhere(qint32 processID) {
  // Wine's programs paste from Wine's own clipboard, which its session's explorer.exe fills from
  // the X clipboard at each owner change.
  return x11paste::wineSessionOf(processID).has_value();
}

bool X11FrontmostApplication::isBusy(qint32 processID) {
  // One pass over /proc: each process's parent and state.
  std::map<qint32, std::vector<qint32>> children;
  std::map<qint32, char> states;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint32 pid = entry.toInt(&number);
    if (!number) continue;
    const std::optional<x11paste::ProcessStatus> status = x11paste::processStatus(pid);
    if (!status) continue;
    states[pid] = status->state;
    children[status->parent].push_back(pid);
  }
  std::vector<qint32> pending{processID};
  std::set<qint32> seen{processID};
  while (!pending.empty()) {
    const qint32 pid = pending.back();
    pending.pop_back();
    const auto state = states.find(pid);
    // Running or runnable, stopped, or in the middle of a disk read: not waiting for input.
    if (state != states.end() &&
        (state->second == 'R' || state->second == 'T' || state->second == 't' || state->second == 'D')) {
      return true;
    }
    for (const qint32 child : children[pid]) {
      if (seen.insert(child).second) pending.push_back(child);
    }
  }
  return false;
}

std::optional<FrontWindow> X11FrontmostApplication::frontWindow(qint32 processID) {
  if (!display) return std::nullopt;
  auto describe = [this](unsigned long window) -> std::optional<FrontWindow> {
    const std::optional<QRect> bounds = boundsOf(window);
    if (!bounds) return std::nullopt;
    return FrontWindow{static_cast<quint32>(window), *bounds};
  };
  const unsigned long active = activeClientWindow();
  if (active && processOf(active) == processID) return describe(active);
  // Otherwise the topmost of its mapped windows, as the window manager stacks them.
  const std::vector<unsigned long> stacking = readLongs(display, root, atom(display, "_NET_CLIENT_LIST_STACKING"));
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (processOf(*it) == processID && isViewable(*it)) return describe(*it);
  }
  return std::nullopt;
}

int X11FrontmostApplication::addActivationObserver(std::function<void()> handler) {
  observers[nextObserverID] = std::move(handler);
  return nextObserverID++;
}

void X11FrontmostApplication::removeActivationObserver(int id) { observers.erase(id); }

unsigned long X11FrontmostApplication::activeClientWindow() {
  if (!display) return 0;
  ErrorTrap trap(display);
  unsigned long window = 0;
  const std::vector<unsigned long> active = readLongs(display, root, atom(display, "_NET_ACTIVE_WINDOW"));
  if (!active.empty()) window = active.front();
  if (!window) {
    // No window manager: whoever holds the input focus.
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    if (focus != None && focus != PointerRoot && focus != root) window = focus;
  }
  const unsigned long client = window ? clientWindowOf(window) : 0;
  if (XEventsQueued(display, QueuedAlready) > 0) {
    QMetaObject::invokeMethod(
        this, [this] { drainEvents(); }, Qt::QueuedConnection);
  }
  return trap.failed() ? 0 : client;
}

unsigned long X11FrontmostApplication::clientWindowOf(unsigned long window) {
  const Atom wmState = atom(display, "WM_STATE");
  const Atom wmPid = atom(display, "_NET_WM_PID");
  auto isClient = [&](unsigned long w) {
    return !readLongs(display, w, wmPid).empty() || !readLongs(display, w, wmState).empty();
  };
  // Up from the focus to the top level, then down through a window manager's frame.
  unsigned long current = window;
  unsigned long topLevel = window;
  for (int guard = 0; current && current != root && guard < 64; ++guard) {
    if (isClient(current)) return current;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    topLevel = current;
    current = parent;
  }
  std::deque<std::pair<unsigned long, int>> queue{{topLevel, 0}};
  while (!queue.empty()) {
    const auto [w, depth] = queue.front();
    queue.pop_front();
    if (w != topLevel && isClient(w)) return w;
    if (depth >= 3) continue;
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) queue.push_back({children[i], depth + 1});
    if (children) XFree(children);
  }
  return topLevel;
}

std::optional<qint32> X11FrontmostApplication::processOf(unsigned long window) {
  ErrorTrap trap(display);
  const std::vector<unsigned long> pid = readLongs(display, window, atom(display, "_NET_WM_PID"));
  if (!pid.empty() && pid.front() > 0) return static_cast<qint32>(pid.front());
  return x11paste::clientProcessID(display, window);
}

std::optional<QString> X11FrontmostApplication::applicationNameOf(unsigned long window, qint32 processID) {
  ErrorTrap trap(display);
  XClassHint hint{nullptr, nullptr};
  std::optional<QString> name;
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_class && *hint.res_class) name = QString::fromLocal8Bit(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (!name) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processID));
    if (comm.open(QIODevice::ReadOnly)) {
      const QString executable = QString::fromLocal8Bit(comm.readAll()).trimmed();
      if (!executable.isEmpty()) name = executable;
    }
  }
  return name;
}

std::optional<QRect> X11FrontmostApplication::boundsOf(unsigned long window) {
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
  QRect bounds(x, y, attributes.width, attributes.height);
  // Include the window manager's decorations, as a window's bounds do elsewhere.
  const std::vector<unsigned long> frame = readLongs(display, window, atom(display, "_NET_FRAME_EXTENTS"));
  if (frame.size() == 4) {
    bounds.adjust(-static_cast<int>(frame[0]), -static_cast<int>(frame[2]), static_cast<int>(frame[1]),
                  static_cast<int>(frame[3]));
  }
  if (trap.failed()) return std::nullopt;
  return bounds;
}

bool X11FrontmostApplication::isViewable(unsigned long window) {
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  return !trap.failed() && attributes.map_state == IsViewable;
}

void X11FrontmostApplication::drainEvents() {
  if (!display) return;
  const Atom activeWindow = atom(display, "_NET_ACTIVE_WINDOW");
  bool activated = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == activeWindow) activated = true;
  }
  if (!activated) return;
  const auto current = observers;
  for (const auto& [id, handler] : current) {
    if (observers.count(id)) handler();
  }
}

}  // namespace wendril
