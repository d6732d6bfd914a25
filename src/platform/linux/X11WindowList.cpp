/*
 * Lists the windows a user can see on an X display, front to back, and finds the process that owns
 * the active one. readWindows() opens a connection, interns the atoms once and hands both to a
 * Session, which does the asking. Session takes its windows from the window manager's stacking
 * list or, without one, from the root's children, and then drops those that are hidden, unmapped
 * or on another desktop. The X server goes on changing between requests, so a window may vanish at
 * any step; its missing replies make it drop out of the list rather than fail the read.
 */
#include "platform/linux/X11WindowList.h"

#include <QFile>
#include <QHash>
#include <limits>

#include "platform/linux/X11WindowConnection.h"

namespace wendril {

namespace {

// Each value is an index into Session::atoms, which is filled in the order of atomNames(). A new
// entry must go to the same place in both, or every later atom is taken for another.
enum AtomIndex {
  netClientListStacking,
  netActiveWindow,
  netWmPid,
  netWmName,
  utf8String,
  wmState,
  netWmWindowType,
  netWmState,
  netWmStateHidden,
  netWmStateAbove,
  netWmWindowOpacity,
  netWmDesktop,
  netCurrentDesktop,
  typeDesktop,
  typeDock,
  typeMenu,
  typeDropdownMenu,
  typePopupMenu,
  typeTooltip,
  typeNotification,
  typeCombo,
  typeDnd,
  atomCount
};

const QList<QByteArray>& atomNames() {
  static const QList<QByteArray> names = {
      "_NET_CLIENT_LIST_STACKING",
      "_NET_ACTIVE_WINDOW",
      "_NET_WM_PID",
      "_NET_WM_NAME",
      "UTF8_STRING",
      "WM_STATE",
      "_NET_WM_WINDOW_TYPE",
      "_NET_WM_STATE",
      "_NET_WM_STATE_HIDDEN",
      "_NET_WM_STATE_ABOVE",
      "_NET_WM_WINDOW_OPACITY",
      "_NET_WM_DESKTOP",
      "_NET_CURRENT_DESKTOP",
      "_NET_WM_WINDOW_TYPE_DESKTOP",
      "_NET_WM_WINDOW_TYPE_DOCK",
      "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
      "_NET_WM_WINDOW_TYPE_POPUP_MENU",
      "_NET_WM_WINDOW_TYPE_TOOLTIP",
      "_NET_WM_WINDOW_TYPE_NOTIFICATION",
      "_NET_WM_WINDOW_TYPE_COMBO",
      "_NET_WM_WINDOW_TYPE_DND",
  };
  return names;
}

// As a window's desktop this marks one shown on every desktop. onScreenWindows() also uses it for
// a current desktop that is not known.
constexpr quint32 allDesktops = 0xFFFFFFFF;

// Holds the connection by reference, so it must not outlive it. The atoms are valid for that
// server.
struct Session {
  X11WindowConnection& x;
  QList<xcb_atom_t> atoms;

  QList<WindowInfo> onScreenWindows();
  std::optional<qint64> frontmostProcessId();

  xcb_atom_t atom(AtomIndex index) const { return atoms[index]; }
  xcb_window_t root() const { return x.screen->root; }

  // The windows whose WM_STATE marks them as managed clients, among `windows`.
  QList<bool> haveWmState(const QList<xcb_window_t>& windows) {
    QList<xcb_get_property_cookie_t> cookies;
    // Whether the property exists is all that counts, so a few bytes of it are enough.
    for (xcb_window_t window : windows) cookies.append(x.requestProperty(window, atom(wmState), XCB_ATOM_ANY, 8));
    QList<bool> result;
    for (const auto& cookie : cookies) {
      X11WindowConnection::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.connection, cookie, nullptr));
      // A window that is gone yields false. There is one result per window, in the same order, so
      // callers can pair them by index.
      result.append(reply && reply->type != XCB_ATOM_NONE);
    }
    return result;
  }

  // The server lists children from the bottom of the stack to the top. A failed query looks the
  // same as a window without children.
  QList<xcb_window_t> children(xcb_window_t window) {
    X11WindowConnection::Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* data = xcb_query_tree_children(reply.get());
    return QList<xcb_window_t>(data, data + xcb_query_tree_children_length(reply.get()));
  }

  // Top-level windows are the window manager's frames when one runs; the application's window
  // is the child that carries WM_STATE. Without a window manager the top-level window is it.
  QList<xcb_window_t> clientWindows(const QList<xcb_window_t>& topLevels) {
    // Starts as a copy, so a top-level window without a managed child stands for itself and the
    // result matches the input in length and order.
    QList<xcb_window_t> clients = topLevels;
    const QList<bool> managed = haveWmState(topLevels);
    for (qsizetype i = 0; i < topLevels.size(); ++i) {
      if (managed[i]) continue;
      // Looks one level down and takes the first match. Each top-level window without WM_STATE
      // costs further round trips, so this is the slow way to the list.
      const QList<xcb_window_t> inner = children(topLevels[i]);
      const QList<bool> innerManaged = haveWmState(inner);
      for (qsizetype j = 0; j < inner.size(); ++j) {
        if (innerManaged[j]) {
          clients[i] = inner[j];
          break;
        }
      }
    }
    return clients;
  }

  // Both sources run from bottom to top, so both are reversed: [A, B, C] becomes [C, B, A]. The
  // property already names the applications' windows; the root's children may be frames and go
  // through clientWindows() first.
  QList<xcb_window_t> stackingFrontToBack() {
    QList<quint32> stacking =
        x.cardinals(x.requestProperty(root(), atom(netClientListStacking), XCB_ATOM_WINDOW, 1 << 20), XCB_ATOM_WINDOW);
    QList<xcb_window_t> windows;
    if (!stacking.isEmpty()) {
      for (auto it = stacking.crbegin(); it != stacking.crend(); ++it) windows.append(*it);
      return windows;
    }
    const QList<xcb_window_t> topLevels = children(root());
    for (auto it = topLevels.crbegin(); it != topLevels.crend(); ++it) windows.append(*it);
    return clientWindows(windows);
  }

  std::optional<qint64> processId(xcb_window_t window) {
    const QList<quint32> pid =
        x.cardinals(x.requestProperty(window, atom(netWmPid), XCB_ATOM_CARDINAL, 4), XCB_ATOM_CARDINAL);
    if (pid.isEmpty()) return std::nullopt;
    return static_cast<qint64>(pid.first());
  }

  // The top-level window that holds `window`, or none for the root itself.
  std::optional<xcb_window_t> topLevelOf(xcb_window_t window) {
    // Climbs one parent per round trip until the parent is the root. The root has no parent and so
    // ends with none, as does a window that vanishes on the way. The bound of 64 steps ends the
    // climb even if windows are being moved around in the tree meanwhile.
    xcb_window_t current = window;
    for (int depth = 0; depth < 64; ++depth) {
      X11WindowConnection::Reply<xcb_query_tree_reply_t> reply(
          xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, current), nullptr));
      if (!reply) return std::nullopt;
      if (reply->parent == root()) return current;
      if (reply->parent == XCB_WINDOW_NONE) return std::nullopt;
      current = reply->parent;
    }
    return std::nullopt;
  }
};

// Prefers the class name, then the instance name, then the kernel's name for the process. A
// WM_CLASS of xterm NUL XTerm NUL splits into "xterm", "XTerm" and an empty part, and gives
// "XTerm".
QString applicationName(const std::optional<QByteArray>& wmClass, std::optional<qint64> pid) {
  if (wmClass) {
    // Instance name and class name, each ended by a NUL.
    const QList<QByteArray> parts = wmClass->split('\0');
    if (parts.size() >= 2 && !parts[1].isEmpty()) return QString::fromLocal8Bit(parts[1]);
    if (!parts.isEmpty() && !parts[0].isEmpty()) return QString::fromLocal8Bit(parts[0]);
  }
  if (pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
    // The kernel ends the name with a newline, which trimmed() takes off.
    if (comm.open(QIODevice::ReadOnly)) return QString::fromLocal8Bit(comm.readAll()).trimmed();
  }
  return {};
}

QList<WindowInfo> Session::onScreenWindows() {
  const QList<xcb_window_t> windows = stackingFrontToBack();

  const QList<quint32> currentDesktopValue =
      x.cardinals(x.requestProperty(root(), atom(netCurrentDesktop), XCB_ATOM_CARDINAL, 4), XCB_ATOM_CARDINAL);
  // Without a current desktop every window counts as on it.
  const quint32 currentDesktop = currentDesktopValue.isEmpty() ? allDesktops : currentDesktopValue.first();

  // Every question about every window goes out before the first answer is read.
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t pid, netName, name, wmClass, type, state, opacity, desktop;
  };
  QList<Cookies> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t window : windows) {
    // The values fill Cookies by position, so their order must be that of its members. A cookie in
    // the wrong place would hand one property's reply to the reader of another.
    cookies.append({
        xcb_get_window_attributes(x.connection, window),
        xcb_get_geometry(x.connection, window),
        xcb_translate_coordinates(x.connection, window, root(), 0, 0),
        x.requestProperty(window, atom(netWmPid), XCB_ATOM_CARDINAL, 4),
        x.requestProperty(window, atom(netWmName), atom(utf8String)),
        x.requestProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
        x.requestProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
        x.requestProperty(window, atom(netWmWindowType), XCB_ATOM_ATOM, 64),
        x.requestProperty(window, atom(netWmState), XCB_ATOM_ATOM, 64),
        x.requestProperty(window, atom(netWmWindowOpacity), XCB_ATOM_CARDINAL, 4),
        x.requestProperty(window, atom(netWmDesktop), XCB_ATOM_CARDINAL, 4),
    });
  }

  QList<WindowInfo> result;
  // All replies for a window are collected before the first `continue`. xcb holds on to a reply
  // nobody fetches until the connection closes, so skipping early would pile them up.
  for (qsizetype i = 0; i < windows.size(); ++i) {
    const Cookies& c = cookies[i];
    X11WindowConnection::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.connection, c.attributes, nullptr));
    X11WindowConnection::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.connection, c.geometry, nullptr));
    X11WindowConnection::Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(x.connection, c.origin, nullptr));
    const QList<quint32> pid = x.cardinals(c.pid, XCB_ATOM_CARDINAL);
    const std::optional<QByteArray> netName = x.bytes(c.netName, atom(utf8String));
    xcb_atom_t nameType = XCB_ATOM_NONE;
    const std::optional<QByteArray> name = x.bytes(c.name, XCB_ATOM_ANY, &nameType);
    const std::optional<QByteArray> wmClass = x.bytes(c.wmClass, XCB_ATOM_STRING);
    const QList<quint32> types = x.cardinals(c.type, XCB_ATOM_ATOM);
    const QList<quint32> states = x.cardinals(c.state, XCB_ATOM_ATOM);
    const QList<quint32> opacity = x.cardinals(c.opacity, XCB_ATOM_CARDINAL);
    const QList<quint32> desktop = x.cardinals(c.desktop, XCB_ATOM_CARDINAL);

    if (!attributes || !geometry || !origin) continue;  // gone meanwhile
    // Such windows take input but have no pixels to show or capture.
    if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    // Viewable means that the window and all its ancestors are mapped, so a window inside an
    // unmapped frame is dropped too.
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (states.contains(atom(netWmStateHidden))) continue;
    // A window is dropped when both desktops are known and differ. With desktop 1 current, a
    // window on 0 goes, while one on 0xFFFFFFFF or without the property stays.
    if (currentDesktop != allDesktops && !desktop.isEmpty() && desktop.first() != allDesktops &&
        desktop.first() != currentDesktop) {
      continue;
    }
    // This is the desktop's background, which would otherwise count as a window as large as the
    // screen.
    if (types.contains(atom(typeDesktop))) continue;

    WindowInfo info;
    info.windowNumber = windows[i];
    if (!pid.isEmpty()) info.ownerProcessId = static_cast<qint64>(pid.first());
    // The UTF-8 title wins over the older WM_NAME. That one carries its encoding in its type:
    // STRING is Latin-1, and other types are read in the locale's encoding.
    if (netName) {
      info.title = QString::fromUtf8(*netName);
    } else if (name) {
      info.title = nameType == XCB_ATOM_STRING ? QString::fromLatin1(*name) : QString::fromLocal8Bit(*name);
    }
    info.ownerName = applicationName(wmClass, info.ownerProcessId);
    info.bounds = QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height);

    static const AtomIndex popUpTypes[] = {typeMenu,         typeDropdownMenu, typePopupMenu, typeTooltip,
                                           typeNotification, typeCombo,        typeDnd};
    // The first rule that fits decides, because the later ones ask for a layer still at 0. A dock
    // that is also kept above gets 20, not 3, and an override-redirect window gets 101 whatever
    // its type.
    int layer = 0;
    if (attributes->override_redirect) layer = X11WindowList::popUpLayer;
    for (AtomIndex type : popUpTypes) {
      if (types.contains(atom(type))) layer = X11WindowList::popUpLayer;
    }
    if (layer == 0 && types.contains(atom(typeDock))) layer = X11WindowList::dockLayer;
    if (layer == 0 && states.contains(atom(netWmStateAbove))) layer = X11WindowList::floatingLayer;
    info.layer = layer;

    // The property is a fraction of the full 32-bit range: 0x80000000 gives about 0.5 and
    // 0xFFFFFFFF gives 1. Without it the alpha keeps WindowInfo's default.
    if (!opacity.isEmpty()) info.alpha = static_cast<double>(opacity.first()) / std::numeric_limits<quint32>::max();
    result.append(info);
  }
  return result;
}

// Asks the window manager's active-window property first and falls back to the input focus when
// that property is missing or malformed. The result is absent too when the window found names no
// process.
std::optional<qint64> Session::frontmostProcessId() {
  X11WindowConnection::Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
      x.connection, x.requestProperty(root(), atom(netActiveWindow), XCB_ATOM_WINDOW, 4), nullptr));
  xcb_window_t window = XCB_WINDOW_NONE;
  if (active && active->type == XCB_ATOM_WINDOW && active->format == 32 &&
      xcb_get_property_value_length(active.get()) >= 4) {
    // A window manager that keeps the property is trusted, also when it says nothing is active.
    window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_WINDOW_NONE) return std::nullopt;
  } else {
    X11WindowConnection::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    // None and PointerRoot are special values rather than windows, and focus on the root belongs
    // to no application.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root()) {
      return std::nullopt;
    }
    // Focus may sit on a small window deep inside the application. Climbing to the top level and
    // then stepping down to the WM_STATE child reaches the window on which clients set their
    // process id.
    const std::optional<xcb_window_t> topLevel = topLevelOf(focus->focus);
    if (!topLevel) return std::nullopt;
    // One window in gives one window out, so first() has an element.
    window = clientWindows({*topLevel}).first();
  }
  return processId(window);
}

}  // namespace

X11WindowList::X11WindowList(QByteArray displayName) : displayName(std::move(displayName)) {}

WindowListing X11WindowList::readWindows() {
  X11WindowConnection x(displayName);
  if (!x.isValid()) {
    return {{}, std::nullopt, QStringLiteral("Cannot connect to the X display %1.").arg(x.displayDescription())};
  }
  // The session refers to `x`, which is declared before it and so destroyed after it.
  Session session{x, x.internAtoms(atomNames())};
  WindowListing listing;
  // The two answers come from separate requests, so the frontmost process may have no window in
  // the list if something changed in between.
  listing.frontmostProcessId = session.frontmostProcessId();
  listing.windows = session.onScreenWindows();
  return listing;
}

}  // namespace wendril
