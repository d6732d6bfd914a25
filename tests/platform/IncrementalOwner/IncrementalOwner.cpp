// Owns the clipboard's plain text (UTF8_STRING) and hands it over piece by piece (INCR) the way
// owners that serve big copies do, with the faults the clipboard reader's tests need:
//   --bytes N        the copy: N bytes of 'a'..'z' over and over;
//   --formats F      F formats, each the copy, served alike: the text, then
//                    application/x-wendril-part-2 up to -F;
//   --piece P        bytes a piece (every copy longer than one piece is sent piece by piece);
//   --gap-ms D       each piece comes D ms after the reader deleted the last one;
//   --stray-after K  once the reader took piece K, a property notification that is no piece
//                    (as a wake-up the reader did not ask for), then a pause of --pause-ms;
//   --pause-ms MS    that pause; negative: the rest never comes;
//   --double-at K    piece K is written as two appends, so the reader finds both in one go and
//                    a second notification for nothing.
// Prints "ready" once it owns the clipboard; quits when its standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

void notifyRequestor(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  notify.time = request.time;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

}  // namespace

int main(int argc, char** argv) {
  long long total = 0;
  long long pieceBytes = 4000;
  int gapMs = 0;
  int strayAfter = -1;
  int pauseMs = 300;
  int doubleAt = -1;
  int formats = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long long value = std::atoll(argv[i + 1]);
    if (name == "--bytes") total = value;
    if (name == "--piece") pieceBytes = value;
    if (name == "--gap-ms") gapMs = static_cast<int>(value);
    if (name == "--stray-after") strayAfter = static_cast<int>(value);
    if (name == "--pause-ms") pauseMs = static_cast<int>(value);
    if (name == "--double-at") doubleAt = static_cast<int>(value);
    if (name == "--formats") formats = static_cast<int>(value);
  }
  std::vector<char> copy(static_cast<size_t>(total));
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<char>('a' + i % 26);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  const xcb_atom_t targets = intern(c, "TARGETS");
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  const xcb_atom_t incr = intern(c, "INCR");
  std::vector<xcb_atom_t> offered = {targets, utf8};
  for (int part = 2; part <= formats; ++part) {
    offered.push_back(intern(c, ("application/x-wendril-part-" + std::to_string(part)).c_str()));
  }
  auto isFormat = [&](xcb_atom_t target) {
    return target != targets && std::find(offered.begin(), offered.end(), target) != offered.end();
  };
  xcb_set_selection_owner(c, owner, clipboard, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* held =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  if (!held || held->owner != owner) return 1;
  std::free(held);
  std::printf("ready\n");
  std::fflush(stdout);

  // One transfer at a time, as xclip and xsel serve them.
  struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    long long offset = 0;
    int piecesSent = 0;
    bool done = true;
    bool due = false;
    Clock::time_point dueAt;
  } transfer;

  auto sendPiece = [&] {
    transfer.due = false;
    const long long length = std::min(pieceBytes, total - transfer.offset);
    if (transfer.piecesSent == doubleAt && length > 1) {
      const long long half = length / 2;
      xcb_change_property(c, XCB_PROP_MODE_APPEND, transfer.requestor, transfer.property, transfer.type, 8, half,
                          copy.data() + transfer.offset);
      xcb_change_property(c, XCB_PROP_MODE_APPEND, transfer.requestor, transfer.property, transfer.type, 8,
                          length - half, copy.data() + transfer.offset + half);
    } else {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8, length,
                          length > 0 ? copy.data() + transfer.offset : nullptr);
    }
    transfer.offset += length;
    ++transfer.piecesSent;
    // The empty piece was the last.
    if (length == 0) transfer.done = true;
    xcb_flush(c);
  };

  for (;;) {
    int timeout = -1;
    if (transfer.due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer.dueAt - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, timeout);
    if (fds[1].revents) {
      char buffer[64];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
        xcb_disconnect(c);
        return 0;
      }
    }
    if (transfer.due && Clock::now() >= transfer.dueAt) sendPiece();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        xcb_atom_t answered = request.property;
        if (request.target == targets) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                              offered.size(), offered.data());
        } else if (isFormat(request.target) && total <= pieceBytes) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8, total,
                              copy.data());
        } else if (isFormat(request.target) && transfer.done) {
          const uint32_t announced = static_cast<uint32_t>(total);
          const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr, 32, 1, &announced);
          transfer = Transfer{request.requestor, request.property, request.target, 0, 0, false, false, {}};
        } else {
          answered = XCB_NONE;
        }
        notifyRequestor(c, request, answered);
        xcb_flush(c);
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (!transfer.done && notify->window == transfer.requestor && notify->atom == transfer.property &&
            notify->state == XCB_PROPERTY_DELETE) {
          int wait = gapMs;
          if (transfer.piecesSent == strayAfter && strayAfter >= 0) {
            xcb_property_notify_event_t stray{};
            stray.response_type = XCB_PROPERTY_NOTIFY;
            stray.window = transfer.requestor;
            stray.atom = transfer.property;
            stray.state = XCB_PROPERTY_NEW_VALUE;
            xcb_send_event(c, 0, transfer.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE,
                           reinterpret_cast<const char*>(&stray));
            xcb_flush(c);
            wait = pauseMs;
          }
          if (wait >= 0) {
            transfer.due = true;
            transfer.dueAt = Clock::now() + std::chrono::milliseconds(wait);
            if (wait == 0) sendPiece();
          }
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return 1;
    }
  }
}
