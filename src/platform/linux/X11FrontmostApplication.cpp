#include "platform/linux/X11FrontmostApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <vector>

#include "core/MainThread.h"
#include "core/SerialQueue.h"
#include "platform/linux/WineSessionIndex.h"
#include "platform/linux/X11Display.h"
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

X11FrontmostApplication::X11FrontmostApplication(QObject* parent)
    : QObject(parent),
      secondsSinceBoot([] { return x11paste::secondsSinceBoot(); }),
      // Any start: two pings of one window never share a time.
      nextPingTimestamp(static_cast<unsigned long>(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff)),
      workLooks(std::make_unique<SerialQueue>(QStringLiteral("Wendril.X11FrontmostApplication.work"))) {
  display = openX11Display(nullptr);
  if (!display) return;
  root = DefaultRootWindow(display);
  // A ping's answer is sent to the root window for the window manager's substructure.
  XSelectInput(display, root, PropertyChangeMask | SubstructureNotifyMask);
  XFlush(display);
  notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] { drainEvents(); });
}

X11FrontmostApplication::~X11FrontmostApplication() {
  // A look under way ends first; its answer is dropped with this object's queued events.
  workLooks.reset();
  for (auto& [id, ping] : pings) delete ping.timer;
  pings.clear();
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
  // the X clipboard at each owner change. The session's reads are told apart by this program.
  const std::optional<QString> session = x11paste::wineSessionOf(processID);
  if (session) WineSessionIndex::shared().note(processID, *session);
  return session.has_value();
}

void X11FrontmostApplication::lookAtWork(qint32 processID, double startedWithinSeconds,
                                         std::function<void(bool atWork)> done) {
  const double now = secondsSinceBoot ? secondsSinceBoot() : x11paste::secondsSinceBoot();
  workLooks->async([this, processID, startedWithinSeconds, now, done = std::move(done)]() mutable {
    const bool atWork = x11paste::processAtWork(processID, startedWithinSeconds, now);
    postToMainThread(this, [atWork, done = std::move(done)] { done(atWork); });
  });
}

quint32 X11FrontmostApplication::focusedTopLevelWindow() { return static_cast<quint32>(activeClientWindow()); }

bool X11FrontmostApplication::takesPing(unsigned long window) {
  ErrorTrap trap(display);
  Atom* protocols = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    const Atom ping = atom(display, "_NET_WM_PING");
    for (int i = 0; i < count; ++i) takes = takes || protocols[i] == ping;
    if (protocols) XFree(protocols);
  }
  return takes && !trap.failed();
}

void X11FrontmostApplication::pingWindow(quint32 windowID, double timeoutSeconds,
                                         std::function<void(PingAnswer)> done) {
  if (!display || windowID == 0 || !takesPing(windowID)) {
    postToMainThread(this, [done = std::move(done)] { done(PingAnswer::notSupported); });
    return;
  }
  const unsigned long timestamp = nextPingTimestamp++;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = windowID;
  event.xclient.message_type = atom(display, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom(display, "_NET_WM_PING"));
  event.xclient.data.l[1] = static_cast<long>(timestamp);
  event.xclient.data.l[2] = static_cast<long>(windowID);
  bool sent = false;
  {
    ErrorTrap trap(display);  // the window may be gone by now
    XSendEvent(display, windowID, False, NoEventMask, &event);
    sent = !trap.failed();
  }
  if (!sent) {
    postToMainThread(this, [done = std::move(done)] { done(PingAnswer::notSupported); });
    return;
  }
  const std::uint64_t id = nextPingID++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, id] {
    // An answer another request of this connection read in is not on the socket any more.
    drainEvents();
    endPing(id, PingAnswer::silent);
  });
  pings[id] = Ping{windowID, timestamp, std::move(done), timer};
  timer->start(static_cast<int>(std::max(0.0, timeoutSeconds) * 1000));
  // The answer may already be in; the notifier only hears what is still on the socket.
  if (XPending(display) > 0) {
    QMetaObject::invokeMethod(
        this, [this] { drainEvents(); }, Qt::QueuedConnection);
  }
}

void X11FrontmostApplication::answerPing(unsigned long window, unsigned long timestamp) {
  for (const auto& [id, ping] : pings) {
    if (ping.window == window && ping.timestamp == timestamp) {
      endPing(id, PingAnswer::answered);
      return;
    }
  }
}

void X11FrontmostApplication::endPing(std::uint64_t id, PingAnswer answer) {
  const auto found = pings.find(id);
  if (found == pings.end()) return;
  Ping ping = std::move(found->second);
  pings.erase(found);
  ping.timer->deleteLater();
  if (ping.done) ping.done(answer);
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
  const Atom protocols = atom(display, "WM_PROTOCOLS");
  const Atom ping = atom(display, "_NET_WM_PING");
  bool activated = false;
  std::vector<std::pair<unsigned long, unsigned long>> answers;  // window, time
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == activeWindow) activated = true;
    // A ping's answer: our message sent back to the root, naming the window pinged.
    if (event.type == ClientMessage && event.xclient.window == root && event.xclient.message_type == protocols &&
        event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == ping) {
      answers.emplace_back(static_cast<unsigned long>(event.xclient.data.l[2]),
                           static_cast<unsigned long>(event.xclient.data.l[1]));
    }
  }
  for (const auto& [window, timestamp] : answers) answerPing(window, timestamp);
  if (!activated) return;
  const auto current = observers;
  for (const auto& [id, handler] : current) {
    if (observers.count(id)) handler();
  }
}

}  // namespace wendril
