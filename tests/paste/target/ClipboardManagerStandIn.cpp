// A clipboard manager's part of the handover at quit, as the tests need it: owns CLIPBOARD_MANAGER
// and, when a quitting clipboard owner asks it to SAVE_TARGETS, reads every MIME format of the
// clipboard from that owner and prints each as "SAVED <type> <hex>", then "DONE". Prints "READY"
// once it owns the selection, and "ASKED" as a request to save comes. Long transfers (INCR) are not read.
//
// With "--read-at-owner-change" it is a clipboard history instead, as KDE's reads: at every new
// owner of the clipboard it asks for the formats; an owner that offers the password managers' mark
// (x-kde-passwordManagerHint) is passed over ("PASSED OVER"), any other's text is read and printed
// as "READ <hex>". It prints "READY" once it listens.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_connection_t* connection = nullptr;
xcb_window_t window = 0;
// The first event of XFixes, and whether a new owner came while a read waited for its answer.
uint8_t xfixesEvent = 0;
bool ownerChanged = false;

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return result;
}

std::string atomName(xcb_atom_t value) {
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr);
  std::string name = reply ? std::string(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply)) : "";
  std::free(reply);
  return name;
}

// Asks the clipboard's owner for `target` and waits for its answer; the bytes, or nothing.
bool convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, std::vector<unsigned char>& bytes) {
  xcb_convert_selection(connection, window, selection, target, property, XCB_CURRENT_TIME);
  xcb_flush(connection);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    if (xfixesEvent && (event->response_type & 0x7f) == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) ownerChanged = true;
    const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    const auto* answer = reinterpret_cast<xcb_selection_notify_event_t*>(event);
    const bool ok = notify && answer->property != XCB_ATOM_NONE;
    std::free(event);
    if (!notify) continue;
    if (!ok) return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    if (!reply) return false;
    const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply));
    bytes.assign(data, data + xcb_get_property_value_length(reply));
    std::free(reply);
    return true;
  }
  return false;
}

void say(const char* what, const std::vector<unsigned char>& bytes) {
  std::printf("%s", what);
  for (unsigned char byte : bytes) std::printf("%02x", byte);
  std::printf("\n");
  std::fflush(stdout);
}

int readAtOwnerChange() {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (!extension || !extension->present) return 1;
  xfixesEvent = extension->first_event;
  std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
  const xcb_atom_t clipboard = atom("CLIPBOARD");
  const xcb_atom_t targets = atom("TARGETS");
  const xcb_atom_t hint = atom("x-kde-passwordManagerHint");
  const xcb_atom_t text = atom("UTF8_STRING");
  const xcb_atom_t property = atom("WENDRIL_STAND_IN");
  xcb_xfixes_select_selection_input(connection, window, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(connection);
  std::printf("READY\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    ownerChanged = (event->response_type & 0x7f) == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY;
    std::free(event);
    // A new owner that came during a read is read again.
    while (ownerChanged) {
      ownerChanged = false;
      std::vector<unsigned char> list;
      if (!convert(clipboard, targets, property, list)) continue;
      const auto* offered = reinterpret_cast<const xcb_atom_t*>(list.data());
      const auto* end = offered + list.size() / sizeof(xcb_atom_t);
      if (std::find(offered, end, hint) != end) {
        say("PASSED OVER", {});
        continue;
      }
      std::vector<unsigned char> bytes;
      if (convert(clipboard, text, property, bytes)) say("READ ", bytes);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  if (argc > 1 && std::strcmp(argv[1], "--read-at-owner-change") == 0) return readAtOwnerChange();
  const xcb_atom_t manager = atom("CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = atom("SAVE_TARGETS");
  const xcb_atom_t clipboard = atom("CLIPBOARD");
  const xcb_atom_t targets = atom("TARGETS");
  const xcb_atom_t property = atom("WENDRIL_STAND_IN");
  xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
  xcb_flush(connection);
  std::printf("READY\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
      std::free(event);
      continue;
    }
    const xcb_selection_request_event_t request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
    std::free(event);
    bool saved = false;
    if (request.selection == manager && request.target == saveTargets) {
      std::printf("ASKED\n");
      std::fflush(stdout);
      std::vector<unsigned char> list;
      if (convert(clipboard, targets, property, list)) {
        const auto* offered = reinterpret_cast<const xcb_atom_t*>(list.data());
        for (size_t i = 0; i < list.size() / sizeof(xcb_atom_t); ++i) {
          const std::string name = atomName(offered[i]);
          std::vector<unsigned char> bytes;
          if (name.find('/') == std::string::npos || !convert(clipboard, offered[i], property, bytes)) continue;
          std::printf("SAVED %s ", name.c_str());
          for (unsigned char byte : bytes) std::printf("%02x", byte);
          std::printf("\n");
        }
        saved = true;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = saved ? request.property : xcb_atom_t(XCB_ATOM_NONE);
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
    if (saved) {
      std::printf("DONE\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
