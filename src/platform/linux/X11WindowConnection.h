#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdlib>
#include <memory>
#include <optional>

namespace wendril {

// A short-lived connection to the X server for reading windows. Each call of the window list
// and the capture opens its own, so they are safe on any thread and recover from a restarted
// server; xcb reports errors per request, so no process-wide Xlib error handler is involved.
class X11WindowConnection {
 public:
  struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
  };
  template <typename T>
  using Reply = std::unique_ptr<T, FreeDeleter>;

  // An empty name means $DISPLAY.
  explicit X11WindowConnection(const QByteArray& displayName);
  ~X11WindowConnection();
  X11WindowConnection(const X11WindowConnection&) = delete;
  X11WindowConnection& operator=(const X11WindowConnection&) = delete;

  bool isValid() const { return screen != nullptr; }

  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;

  // The atoms of `names`, in one round trip; XCB_ATOM_NONE for one that could not be interned.
  QList<xcb_atom_t> internAtoms(const QList<QByteArray>& names);

  // The 32-bit values of a property, empty when it is missing or of another type or format.
  QList<quint32> cardinals(xcb_get_property_cookie_t cookie, xcb_atom_t expectedType);
  // The bytes of a property of 8-bit format, absent when it is missing or not of `expectedType`
  // (any type for XCB_ATOM_ANY; `type` then tells which).
  std::optional<QByteArray> bytes(xcb_get_property_cookie_t cookie, xcb_atom_t expectedType,
                                  xcb_atom_t* type = nullptr);

  xcb_get_property_cookie_t requestProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                            quint32 maxLength = 4096);

  // The text of the display name, for messages.
  QString displayDescription() const;

 private:
  QByteArray displayName;
};

}  // namespace wendril
