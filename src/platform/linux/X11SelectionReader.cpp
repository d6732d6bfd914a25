#include "platform/linux/X11SelectionReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/MainThread.h"

namespace wendril {

namespace {

const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");
const QString plainTextType = QStringLiteral("text/plain");

// Types worth handing on: MIME types, not X's own targets (TARGETS, MULTIPLE...) nor the ones
// Qt makes up for itself; and the mark password managers put on what they copy.
bool isRealFormat(const QString& type) {
  if (type == secretHintType) return true;
  return type.contains(QLatin1Char('/')) && !type.startsWith(QLatin1String("application/x-qt-"));
}

template <typename T>
struct Freed {
  T* pointer;
  explicit Freed(T* p) : pointer(p) {}
  ~Freed() { std::free(pointer); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }
};

}  // namespace

// The reader's own connection, its atoms and the names of the atoms it met.
struct X11SelectionReader::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t selection = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t utf8String = XCB_NONE;
  xcb_atom_t textPlain = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  QHash<xcb_atom_t, QString> names;
  // Counts the selection's changes of owner that this connection heard of (XFixes); none
  // without the extension.
  std::optional<quint64> ownerChanges;
  uint8_t xfixesEvent = 0;
  // The owner changes counted when an owner last ran out of time; forgotten once that owner is heard
  // from again, a late answer to a kept window: it was only slow, as on a starved machine.
  std::optional<quint64> hungAt;

  // A window of an ended read, kept while its owner may still write to it: an owner that serves
  // piece by piece answers a transfer's end, or a piece asked for before the read gave up, later,
  // and one that meets a window that is gone may die of it (xsel does) and take the copy along.
  struct Lingering {
    xcb_window_t window = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    // Pieces still come: each is deleted unread, so that the owner gets to the end.
    bool draining = false;
    std::chrono::steady_clock::time_point lastHeard;
  };
  std::vector<Lingering> lingering;
  // How long a window is kept after the last thing its owner did to it.
  int lingerMs = 10000;

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  void linger(xcb_window_t window, xcb_atom_t property, bool draining) {
    lingering.push_back({window, property, draining, std::chrono::steady_clock::now()});
  }

  // Carries on what an owner does to a kept window; true when the event was one of those.
  bool noteLingering(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    xcb_window_t window = XCB_NONE;
    if (type == XCB_SELECTION_NOTIFY) {
      window = reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor;
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (notify->state != XCB_PROPERTY_NEW_VALUE) return false;
      window = notify->window;
    } else {
      return false;
    }
    const auto it = std::find_if(lingering.begin(), lingering.end(),
                                 [window](const Lingering& kept) { return kept.window == window; });
    if (it == lingering.end()) return false;
    it->lastHeard = std::chrono::steady_clock::now();
    hungAt.reset();
    if (type == XCB_SELECTION_NOTIFY) {
      // A late answer: a long transfer is carried to its end, anything else is done with.
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (notify->property == XCB_NONE) return true;
      Freed reply(xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
      it->property = notify->property;
      it->draining = reply && reply->type == incr;
      xcb_delete_property(c, window, notify->property);
      xcb_flush(c);
      return true;
    }
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (!it->draining || notify->atom != it->property) return true;
    Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, it->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                                       nullptr));
    // A write that left nothing is no piece; the empty piece ends the transfer, and its deletion
    // tells the owner so.
    if (!reply || reply->type == XCB_NONE) return true;
    if (reply->bytes_after == 0) it->draining = false;
    xcb_delete_property(c, window, it->property);
    xcb_flush(c);
    return true;
  }

  // Lets go of the windows whose owners have been quiet for the linger time.
  void dropQuietWindows() {
    const auto now = std::chrono::steady_clock::now();
    const auto quietFor = std::chrono::milliseconds(lingerMs);
    const auto end = std::remove_if(lingering.begin(), lingering.end(), [&](const Lingering& kept) {
      if (now - kept.lastHeard < quietFor) return false;
      xcb_destroy_window(c, kept.window);
      return true;
    });
    if (end == lingering.end()) return;
    lingering.erase(end, lingering.end());
    xcb_flush(c);
  }

  bool open(const QByteArray& display, const QByteArray& selectionName) {
    c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    root = screen->root;
    const QByteArrayList wanted = {selectionName, "TARGETS", "INCR", "UTF8_STRING", "text/plain", "WENDRIL_SELECTION"};
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const QByteArray& name : wanted) cookies.push_back(xcb_intern_atom(c, 0, name.size(), name.constData()));
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
      Freed reply(xcb_intern_atom_reply(c, cookie, nullptr));
      atoms.push_back(reply ? reply->atom : XCB_NONE);
    }
    selection = atoms[0];
    targets = atoms[1];
    incr = atoms[2];
    utf8String = atoms[3];
    textPlain = atoms[4];
    property = atoms[5];
    if (std::any_of(atoms.cbegin(), atoms.cend(), [](xcb_atom_t a) { return a == XCB_NONE; })) return false;
    watchOwners();
    return true;
  }

  // Asks to hear of every change of the selection's owner.
  void watchOwners() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!extension || !extension->present) return;
    Freed version(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version) return;
    xcb_xfixes_select_selection_input(c, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xfixesEvent = extension->first_event;
    ownerChanges = 0;
  }

  // Counts an event that says the owner changed; true when it was one.
  bool noteOwnerChange(const xcb_generic_event_t* event) {
    if (!ownerChanges || (event->response_type & 0x7f) != xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) return false;
    ++*ownerChanges;
    return true;
  }

  // Counts what has come in so far, and carries on with the kept windows.
  void drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if (!noteLingering(event)) noteOwnerChange(event);
      std::free(event);
    }
  }

  bool broken() const { return !c || xcb_connection_has_error(c); }

  // Who holds the selection now, and how many changes of owner were heard of by then: a window
  // may take the selection anew, which only the count tells.
  struct Owner {
    xcb_window_t window = XCB_NONE;
    std::optional<quint64> changes;
    bool operator==(const Owner&) const = default;
  };
  Owner currentOwner() {
    Freed reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    // Every change of owner up to this answer has been told by now.
    drainEvents();
    return {reply ? reply->owner : xcb_window_t(XCB_NONE), ownerChanges};
  }

  // The names of the atoms, asked for together.
  QStringList namesOf(const std::vector<xcb_atom_t>& atoms) {
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t atom : atoms) {
      if (!names.contains(atom)) asked.emplace_back(atom, xcb_get_atom_name(c, atom));
    }
    for (const auto& [atom, cookie] : asked) {
      Freed reply(xcb_get_atom_name_reply(c, cookie, nullptr));
      names.insert(atom, reply ? QString::fromUtf8(xcb_get_atom_name_name(reply.pointer),
                                                   xcb_get_atom_name_name_length(reply.pointer))
                               : QString());
    }
    QStringList result;
    for (const xcb_atom_t atom : atoms) result.append(names.value(atom));
    return result;
  }
};

namespace {

// One read's windows and its clock. Each conversion has a window of its own (owners keep one long
// transfer per window); when the read ends they are kept while their owner may still write.
class Session {
 public:
  Session(X11SelectionReader::Connection& x, int answerMs, int totalMs, int capMs, const std::atomic<bool>& stopping,
          int wakeFd)
      : x(x), c(x.c), answerMs(answerMs), totalMs(totalMs), capMs(capMs), stopping(stopping), wakeFd(wakeFd) {
    clock.start();
  }
  ~Session() {
    for (const auto& [w, draining] : windows) x.linger(w, x.property, draining);
    xcb_flush(c);
  }

  // The window and the owner's answer to a conversion: the property it filled, XCB_NONE when it
  // refused; none when it did not answer in time.
  std::pair<xcb_window_t, std::optional<xcb_atom_t>> convert(xcb_atom_t target) {
    const xcb_window_t w = newWindow();
    xcb_convert_selection(c, w, x.selection, target, x.property, XCB_CURRENT_TIME);
    xcb_flush(c);
    Freed event(waitFor(std::min<qint64>(clock.elapsed() + answerMs, bound()), [&](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
      return notify->requestor == w && notify->selection == x.selection && notify->target == target;
    }));
    if (!event) return {w, std::nullopt};
    return {w, reinterpret_cast<xcb_selection_notify_event_t*>(event.pointer)->property};
  }

  // Waits for the owner to write the property of `w` again, by `deadline` on the read's clock;
  // false when the time ran out or the owner went. A write is not always a piece: what it wrote
  // is for the caller to look at.
  bool waitForNewValue(xcb_window_t w, xcb_atom_t property, qint64 deadline) {
    bool arrived = false;
    Freed event(waitFor(deadline, [&](xcb_generic_event_t* e) {
      // The pass ends at a change of owner anyway; a gone owner sends nothing more.
      if (x.noteOwnerChange(e)) return true;
      if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
      arrived = notify->window == w && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
      return arrived;
    }));
    return arrived;
  }

  // A transfer given up with pieces still to come: they are deleted unread as they come, so an
  // owner that serves one transfer at a time gets to its end and answers others again.
  void abandon(xcb_window_t w) {
    for (auto& [window, draining] : windows) {
      if (window == w) draining = true;
    }
  }

  bool totalTimeUsed() const { return clock.elapsed() >= bound(); }
  qint64 elapsed() const { return clock.elapsed(); }
  // The read's bound now, never past its cap.
  qint64 bound() const { return std::min(totalMs, capMs); }
  // The time the whole read has, long transfers and all.
  qint64 cap() const { return capMs; }
  // An answer missed once the read's own time is over says nothing of its owner.
  bool capReached() const { return clock.elapsed() >= capMs; }
  // A long transfer that took the time of the read's bound leaves the types after it the time
  // that was left when it began, within the cap.
  void grantTime(qint64 ms) {
    totalMs = static_cast<int>(std::min<qint64>(totalMs + std::max<qint64>(ms, 0), INT_MAX));
  }

 private:
  // The first event that `matches`, by `deadline` on the read's clock; others are dropped, once
  // counted if they tell of a new owner or carried on for a kept window.
  template <typename Match>
  xcb_generic_event_t* waitFor(qint64 deadline, Match matches) {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if (matches(event)) return event;
        if (!x.noteLingering(event)) x.noteOwnerChange(event);
        std::free(event);
      }
      const qint64 left = deadline - clock.elapsed();
      if (left <= 0 || stopping || xcb_connection_has_error(c)) return nullptr;
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    }
  }

  xcb_window_t newWindow() {
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x.root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    windows.emplace_back(w, false);
    return w;
  }

  // Every window of this read, and whether pieces may still come to it.
  std::vector<std::pair<xcb_window_t, bool>> windows;

  X11SelectionReader::Connection& x;
  xcb_connection_t* c;
  const int answerMs;
  int totalMs;
  const int capMs;
  const std::atomic<bool>& stopping;
  const int wakeFd;
  QElapsedTimer clock;
};

struct PropertyShape {
  xcb_atom_t type = XCB_NONE;
  quint32 bytes = 0;
};

std::optional<PropertyShape> shapeOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Freed reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  return PropertyShape{reply->type, reply->bytes_after};
}

// The whole property, deleted once read unless `keep` (a deletion tells the owner of a long
// transfer to go on).
std::optional<QByteArray> takeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, quint32 bytes,
                                       bool keep = false) {
  Freed reply(xcb_get_property_reply(
      c, xcb_get_property(c, keep ? 0 : 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (bytes + 3) / 4), nullptr));
  if (!reply) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.pointer);
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.pointer)), length);
}

// A long transfer's piece, taken (deleted) and added to `whole` straight from the reply: no copy
// of its own, which for pieces of many MiB the allocator would keep long after.
bool appendPiece(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, quint32 bytes, QByteArray& whole) {
  Freed reply(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (bytes + 3) / 4), nullptr));
  if (!reply) return false;
  whole.append(static_cast<const char*>(xcb_get_property_value(reply.pointer)),
               xcb_get_property_value_length(reply.pointer));
  return true;
}

}  // namespace

X11SelectionReader::X11SelectionReader(QByteArray selection, QByteArray display)
    : selectionName(std::move(selection)), displayName(std::move(display)), wakeFd(eventfd(0, EFD_CLOEXEC)) {}

X11SelectionReader::~X11SelectionReader() {
  stop();
  // The queue joins its thread before the descriptor goes.
  queue.sync([] {});
  if (wakeFd >= 0) ::close(wakeFd);
}

void X11SelectionReader::read(const PasteboardReadRequest& request, qint64 changeCount, QObject* context,
                              std::function<void(const PasteboardContents&)> done) {
  {
    std::lock_guard lock(pendingMutex);
    if (stopping) return;
    ++pending;
  }
  // The context is only looked at on the main thread.
  const QPointer<QObject> guard(context);
  queue.async([this, request, changeCount, guard, hasContext = context != nullptr,
               asked = std::chrono::steady_clock::now(), done = std::move(done)] {
    if (!stopping) {
      PasteboardContents contents = perform(request, asked);
      contents.changeCount = changeCount;
      if (!stopping) {
        postToMainThread([guard, hasContext, done, contents] {
          if (hasContext && !guard) return;
          if (done) done(contents);
        });
      }
    }
    std::lock_guard lock(pendingMutex);
    --pending;
    pendingDone.notify_all();
  });
}

void X11SelectionReader::stop() {
  {
    std::lock_guard lock(pendingMutex);
    if (stopping.exchange(true)) return;
  }
  // Without the wake-up a read waiting for its owner would end at its next time limit only.
  if (wakeFd >= 0) {
    const quint64 one = 1;
    const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    (void)ignored;
  }
}

bool X11SelectionReader::waitForStop(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(pendingMutex);
  return pendingDone.wait_until(lock, deadline, [this] { return pending == 0; });
}

namespace {

// How long transfers are bounded, and who hears of them.
struct LongTransferBounds {
  int silenceMs = 5000;
  qint64 bytesPerSecond = 256 * 1024;
  const std::function<void(bool)>* notify = nullptr;
};

// One type's bytes, into `fetched`, if they fit in `bytesLeft` of the whole copy's budget; true
// when the owner ran out of time over it. `cut` is set when the read's budget, of time or of
// bytes, left the type out.
bool fetchType(X11SelectionReader::Connection& x, Session& session, const PasteboardReadRequest& request,
               const LongTransferBounds& bounds, xcb_atom_t target, qint64 bytesLeft, PasteboardContents::Data& fetched,
               bool& cut) {
  xcb_connection_t* c = x.c;
  // Past the type's own limit, or past what is left of the copy's.
  auto tooMany = [&](qint64 bytes) {
    if (bytes > request.maxBytes) return true;
    if (bytes <= bytesLeft) return false;
    cut = true;
    return true;
  };
  const auto [window, answered] = session.convert(target);
  if (!answered) {
    fetched.status = PasteboardReadStatus::timedOut;
    if (!session.capReached()) return true;
    cut = true;
    return false;
  }
  const std::optional<PropertyShape> shape = *answered == XCB_NONE ? std::nullopt : shapeOf(c, window, *answered);
  if (!shape) {
    fetched.status = PasteboardReadStatus::refused;
    return false;
  }
  if (shape->type != x.incr) {
    if (tooMany(shape->bytes)) {
      xcb_delete_property(c, window, *answered);
      fetched.status = PasteboardReadStatus::tooLarge;
      return false;
    }
    const auto bytes = takeProperty(c, window, *answered, shape->bytes);
    fetched.status = bytes ? PasteboardReadStatus::ok : PasteboardReadStatus::refused;
    if (bytes) fetched.bytes = *bytes;
    return false;
  }
  // A long transfer: the owner announces a size (a lower bound, or nothing), then hands over
  // pieces, each once the last was deleted, and ends with an empty one. Once announced it is
  // carried to its end, its pieces deleted unread past the limit: an owner that serves one
  // transfer at a time (xclip) answers nobody else until it has sent the last piece.
  const auto announcement = takeProperty(c, window, *answered, shape->bytes, true);
  const quint64 announced =
      announcement && announcement->size() >= 4 ? *reinterpret_cast<const quint32*>(announcement->constData()) : 0;
  bool keep = !tooMany(qint64(announced));
  if (!keep) fetched.status = PasteboardReadStatus::tooLarge;
  if (bounds.notify && *bounds.notify) (*bounds.notify)(true);
  const qint64 began = session.elapsed();
  // The read's bound, or what the size needs at a slow rate when longer, within the read's cap.
  // Pieces past the announced size lengthen it: the announcement is only a lower bound.
  auto transferDeadline = [&](qint64 received) {
    const qint64 size = std::max<qint64>(qint64(announced), received);
    const qint64 needs = bounds.bytesPerSecond > 0 ? size * 1000 / bounds.bytesPerSecond : 0;
    return std::min<qint64>(session.cap(), std::max<qint64>(session.bound(), began + needs));
  };
  xcb_delete_property(c, window, *answered);
  xcb_flush(c);
  QByteArray whole;
  // Grown once, not piece by piece: a long copy's growing buffers would leave the heap scattered.
  if (keep) whole.reserve(static_cast<qsizetype>(announced));
  qint64 received = 0;
  bool hung = false;
  bool ended = false;
  while (!ended) {
    const qint64 ends = transferDeadline(received);
    const qint64 deadline = std::min(session.elapsed() + bounds.silenceMs, ends);
    if (!session.waitForNewValue(window, *answered, deadline)) {
      // Pieces that still came, but too slowly for the read's time, leave the type out; only an
      // owner silent between two pieces counts as hung.
      if (session.elapsed() >= ends) {
        cut = true;
      } else {
        hung = true;
      }
      break;
    }
    // A write that left no property (a stray notification, or a piece already taken with the
    // one before) is no piece: the next one is waited for.
    const auto piece = shapeOf(c, window, *answered);
    if (!piece) continue;
    const quint32 size = piece->bytes;
    if (size == 0) {
      // The empty piece ends the transfer; its deletion tells the owner so.
      xcb_delete_property(c, window, *answered);
      xcb_flush(c);
      ended = true;
      break;
    }
    received += size;
    if (keep && tooMany(whole.size() + qint64(size))) {
      keep = false;
      // Let go now: the rest of the transfer may take a while.
      whole.clear();
      fetched.status = PasteboardReadStatus::tooLarge;
    }
    if (!keep) {
      xcb_delete_property(c, window, *answered);
      xcb_flush(c);
      continue;
    }
    const bool taken = appendPiece(c, window, *answered, size, whole);
    xcb_flush(c);
    if (!taken) {
      // A piece that cannot be read leaves a hole: the copy is not whole.
      break;
    }
  }
  if (!ended) {
    if (fetched.status == PasteboardReadStatus::ok) fetched.status = PasteboardReadStatus::timedOut;
    session.abandon(window);
  } else {
    // The types after this one keep the time the read's bound had left when it began.
    session.grantTime(session.elapsed() - began);
  }
  if (fetched.status == PasteboardReadStatus::ok) {
    // An announcement past what came holds room that nothing fills.
    whole.squeeze();
    fetched.bytes = std::move(whole);
  }
  if (bounds.notify && *bounds.notify) (*bounds.notify)(false);
  return hung;
}

// How one pass over the selection's owner went.
struct Pass {
  PasteboardContents contents;
  bool ownerHung = false;
  // The selection changed owner before the pass was done: what it read may be two owners' copies.
  bool ownerMoved = false;
};

// The list of types, then each wanted type, from `owner`; after each answer the owner is looked at
// again, and the pass ends as soon as it is another.
Pass readFrom(X11SelectionReader::Connection& x, Session& session, const PasteboardReadRequest& request,
              const LongTransferBounds& bounds, const X11SelectionReader::Connection::Owner& owner,
              const std::atomic<bool>& stopping) {
  Pass pass;
  PasteboardContents& contents = pass.contents;
  auto moved = [&] {
    pass.ownerMoved = !stopping && x.currentOwner() != owner;
    return pass.ownerMoved;
  };

  const auto [listWindow, listed] = session.convert(x.targets);
  if (moved()) return pass;
  if (!listed || *listed == XCB_NONE) {
    pass.ownerHung = !listed && !session.capReached();
    contents.status = listed ? PasteboardReadStatus::refused : PasteboardReadStatus::timedOut;
    contents.cut = !listed && !pass.ownerHung;
    return pass;
  }
  std::vector<xcb_atom_t> offered;
  if (const auto shape = shapeOf(x.c, listWindow, *listed)) {
    if (const auto list = takeProperty(x.c, listWindow, *listed, shape->bytes)) {
      const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list->constData());
      offered.assign(atoms, atoms + list->size() / sizeof(xcb_atom_t));
    }
  }

  // Each type offered, and the target it is fetched through: plain text through UTF8_STRING
  // where the owner has it (X's own text target, UTF-8 by definition).
  QList<std::pair<QString, xcb_atom_t>> plan;
  const QStringList names = x.namesOf(offered);
  const bool hasUtf8 = std::find(offered.cbegin(), offered.cend(), x.utf8String) != offered.cend();
  for (size_t i = 0; i < offered.size(); ++i) {
    QString type = names.at(static_cast<qsizetype>(i));
    xcb_atom_t target = offered[i];
    if (target == x.utf8String || (target == x.textPlain && hasUtf8)) {
      type = plainTextType;
      target = x.utf8String;
    } else if (!isRealFormat(type)) {
      continue;
    }
    if (contents.types.contains(type)) continue;
    contents.types.append(type);
    plan.append({type, target});
  }

  // One type at a time: an owner that serves long transfers piece by piece may serve only one at
  // a time, and never has two of ours under way.
  qint64 bytesLeft = request.maxTotalBytes;
  for (const auto& [type, target] : std::as_const(plan)) {
    if (!request.allTypes && !request.types.contains(type)) continue;
    PasteboardContents::Data& fetched = contents.data[type];
    if (session.totalTimeUsed() || stopping) {
      fetched.status = PasteboardReadStatus::timedOut;
      contents.cut = true;
      continue;
    }
    if (fetchType(x, session, request, bounds, target, bytesLeft, fetched, contents.cut)) pass.ownerHung = true;
    if (fetched.status == PasteboardReadStatus::ok) bytesLeft -= fetched.bytes.size();
    if (moved()) return pass;
  }
  return pass;
}

}  // namespace

PasteboardContents X11SelectionReader::perform(const PasteboardReadRequest& request,
                                               std::chrono::steady_clock::time_point asked) {
  PasteboardContents contents;
  if (!connection || connection->broken()) {
    connection = std::make_unique<Connection>();
    if (!connection->open(displayName, selectionName)) {
      connection.reset();
      contents.status = PasteboardReadStatus::refused;
      return contents;
    }
  }
  Connection& x = *connection;
  x.lingerMs = lingerMs.load();
  std::optional<Session> session;
  // A read that straddles a change of owner would hand on two owners' copies as one: it starts
  // over with the new owner, once, within the read's time; a second change ends it as changed.
  for (int pass = 0;; ++pass) {
    const Connection::Owner owner = x.currentOwner();
    // Nobody holds the selection: it is empty.
    if (owner.window == XCB_NONE) return {};
    if (!session) x.dropQuietWindows();
    // An owner that ran out of time and still holds the selection is not asked again.
    if (owner.changes && x.hungAt == owner.changes) {
      contents.status = PasteboardReadStatus::timedOut;
      return contents;
    }
    if (!session) {
      // A caller waits for the reads queued before its own too: they come out of its time.
      const auto queued =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
      const int capMs = static_cast<int>(std::max<qint64>(readCapMs.load() - queued, 0));
      session.emplace(x, answerTimeoutMs.load(), totalTimeoutMs.load(), capMs, stopping, wakeFd);
    }
    const LongTransferBounds bounds{pieceSilenceMs.load(), longTransferBytesPerSecond.load(), &onLongTransfer};
    Pass done = readFrom(x, *session, request, bounds, owner, stopping);
    if (!done.ownerMoved) {
      if (done.ownerHung) x.hungAt = owner.changes;
      return done.contents;
    }
    // The owner went and nobody took its place (a program that quit right after it sent its copy):
    // what it sent is the last copy there is, and no other owner's is mixed in. What it did not send
    // is not kept.
    if (x.currentOwner().window == XCB_NONE) {
      PasteboardContents sent = std::move(done.contents);
      sent.types.removeIf([&sent](const QString& type) { return sent.statusOf(type) != PasteboardReadStatus::ok; });
      sent.data.removeIf([](const auto& fetched) { return fetched.value().status != PasteboardReadStatus::ok; });
      if (sent.types.isEmpty()) return {};
      return sent;
    }
    if (pass == 1) {
      contents.status = PasteboardReadStatus::changed;
      return contents;
    }
  }
}

}  // namespace wendril
