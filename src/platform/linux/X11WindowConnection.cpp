/*
 * Opens an xcb connection, picks the screen it belongs to and turns property replies into Qt
 * values. A caller checks isValid() first, then sends requests with requestProperty() and hands
 * each cookie to cardinals() or bytes(), which block until that reply is in. Sending a batch of
 * requests before collecting the first reply costs one round trip instead of one per request.
 * Replies are fetched without an error pointer, so a failed request shows up as a null reply and
 * ends as an empty or absent value.
 */
#include "platform/linux/X11WindowConnection.h"

namespace wendril {

X11WindowConnection::X11WindowConnection(const QByteArray& displayName) : displayName(displayName) {
  int screenNumber = 0;
  connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
  if (xcb_connection_has_error(connection)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // xcb has no lookup by screen index, so the roots are counted off. If none matches, screen stays
  // null and isValid() is false.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screenNumber) {
      screen = it.data;
      break;
    }
  }
}

X11WindowConnection::~X11WindowConnection() {
  // xcb_connect never returns null; a failed connection must still be disconnected.
  xcb_disconnect(connection);
}

QList<xcb_atom_t> X11WindowConnection::internAtoms(const QList<QByteArray>& names) {
  QList<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const QByteArray& name : names) {
    cookies.append(xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()));
  }
  QList<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (const xcb_intern_atom_cookie_t& cookie : cookies) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    // A failed name still gets an entry, so that atoms[i] belongs to names[i].
    atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
  }
  return atoms;
}

// Rounds maxLength up to whole units: 5 bytes ask for 2 units, the default 4096 for 1024. A longer
// value arrives cut at that length, without an error.
xcb_get_property_cookie_t X11WindowConnection::requestProperty(xcb_window_t window, xcb_atom_t property,
                                                               xcb_atom_t type, quint32 maxLength) {
  // The length is counted in 32-bit units.
  return xcb_get_property(connection, 0, window, property, type, 0, (maxLength + 3) / 4);
}

QList<quint32> X11WindowConnection::cardinals(xcb_get_property_cookie_t cookie, xcb_atom_t expectedType) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  QList<quint32> values;
  if (!reply || reply->type != expectedType || reply->format != 32) return values;
  // The length is in bytes: 12 bytes hold 3 values.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
  values.reserve(count);
  for (int i = 0; i < count; ++i) values.append(data[i]);
  return values;
}

std::optional<QByteArray> X11WindowConnection::bytes(xcb_get_property_cookie_t cookie, xcb_atom_t expectedType,
                                                     xcb_atom_t* type) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  if (expectedType != XCB_ATOM_ANY && reply->type != expectedType) return std::nullopt;
  if (type) *type = reply->type;
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

QString X11WindowConnection::displayDescription() const {
  if (!displayName.isEmpty()) return QString::fromLocal8Bit(displayName);
  const QByteArray fromEnvironment = qgetenv("DISPLAY");
  return fromEnvironment.isEmpty() ? QStringLiteral("(DISPLAY not set)") : QString::fromLocal8Bit(fromEnvironment);
}

}  // namespace wendril
