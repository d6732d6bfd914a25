#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <cstdlib>

namespace wendril::test {

// Holds the compositing manager's selection of the default screen, as a compositor does while
// it runs, without drawing anything. Its own X connection; stop() or the end gives it up.
class StandInCompositor {
 public:
  StandInCompositor() {
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    root = it.data ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    selection = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
  }
  ~StandInCompositor() { xcb_disconnect(connection); }
  StandInCompositor(const StandInCompositor&) = delete;
  StandInCompositor& operator=(const StandInCompositor&) = delete;

  void start() {
    if (owner != XCB_WINDOW_NONE) return;
    owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  // The selection goes with the window, as when a compositor quits.
  void stop() {
    if (owner == XCB_WINDOW_NONE) return;
    xcb_destroy_window(connection, owner);
    owner = XCB_WINDOW_NONE;
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }

 private:
  xcb_connection_t* connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_window_t owner = XCB_WINDOW_NONE;
};

}  // namespace wendril::test
