/*
 * Reads other applications' accessibility trees through libatspi and presents them in AX terms:
 * roles, focus, windows, text and menu shortcuts. Requests to an application are guarded by
 * skips(), which bars one that recently timed out, and by a Call, which times the request and
 * counts it when no answer came. An element owns one GObject reference, and one dropped on another
 * thread waits in the ReleaseQueue for the owning thread. Events take two steps: receiveEvent()
 * stores them during libatspi's dispatch, and deliverEvents() later records the focused elements
 * and runs the observers' handlers.
 */
#include "platform/linux/AtSpiAccessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/AtSpiKeyBinding.h"

namespace wendril {

// Brings references dropped on other threads back to the thread that built the queue. It is shared
// by the engine and its elements, so an element that outlives the engine still has a queue to ask.
class AtSpiAccessibility::ReleaseQueue {
 public:
  explicit ReleaseQueue(GMainContext* context) : context(context) {}

  bool onOwnThread() const { return std::this_thread::get_id() == owner; }
  // Keeps a reference dropped on another thread; after close() it is left alone for good, as no
  // other thread may touch libatspi.
  void give(gpointer object) {
    std::lock_guard lock(mutex);
    if (closed) return;
    given.push_back(object);
    // Ends a blocking wait of the owner's loop, so the reference need not sit there until the next
    // event. Without a context nothing is woken and the object waits for the next drain().
    if (context) g_main_context_wakeup(context);
  }
  void drain() {
    std::vector<gpointer> taken;
    {
      std::lock_guard lock(mutex);
      // The list is swapped out under the lock and released outside it, so threads dropping
      // elements are not held up while finalisers run.
      taken.swap(given);
    }
    for (gpointer object : taken) g_object_unref(object);
  }
  // Belongs on the owning thread, as it drains first, and draining unrefs libatspi objects.
  void close() {
    drain();
    std::lock_guard lock(mutex);
    closed = true;
  }

 private:
  const std::thread::id owner = std::this_thread::get_id();
  GMainContext* const context;
  std::mutex mutex;
  std::vector<gpointer> given;
  bool closed = false;
};

namespace {

// libatspi keeps process-wide state: only one instance may use it at a time.
std::atomic<bool> instanceLive{false};

// Takes over the caller's reference without adding one. The last holder may let go on any thread,
// so the destructor unrefs directly on the owning thread and hands the object to the queue
// elsewhere.
class AtSpiElement final : public AccessibleElement {
 public:
  AtSpiElement(AtspiAccessible* adopted, std::shared_ptr<AtSpiAccessibility::ReleaseQueue> releases)
      : object(adopted), releases(std::move(releases)) {}
  ~AtSpiElement() override {
    if (releases->onOwnThread())
      g_object_unref(object);
    else
      releases->give(object);
  }
  AtspiAccessible* const object;

 private:
  const std::shared_ptr<AtSpiAccessibility::ReleaseQueue> releases;
};

// The pointer is borrowed and lasts as long as the element. It is null for a null element and for
// one of another implementation, and skips() then bars the request without counting it as
// unanswered.
AtspiAccessible* raw(const AXElement& element) {
  const auto* e = dynamic_cast<const AtSpiElement*>(element.get());
  return e ? e->object : nullptr;
}

// Reads the object's own fields, so it costs no request. The name is the key for the hold-off,
// process and last focus tables; it is empty once the object has no application record.
QByteArray busNameOf(AtspiAccessible* object) {
  const AtspiObject* o = reinterpret_cast<const AtspiObject*>(object);
  return o->app && o->app->bus_name ? QByteArray(o->app->bus_name) : QByteArray();
}

QByteArray pathOf(AtspiAccessible* object) {
  const AtspiObject* o = reinterpret_cast<const AtspiObject*>(object);
  return o->path ? QByteArray(o->path) : QByteArray();
}

// A state's number is its bit position in the set that states() builds: state 12 is tested as
// (states >> 12) & 1.
bool has(quint64 states, AtspiStateType state) { return (states >> state) & 1u; }

// Most roles map directly, but plain text and combo boxes depend on the states. With states of 0,
// which role() passes when they could not be read, text becomes AXTextField and a combo box
// AXPopUpButton.
QString axRole(AtspiRole role, quint64 states) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
      return has(states, ATSPI_STATE_MULTI_LINE) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL:
      return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
      // A drop-down list without an edit field cannot take text.
      return has(states, ATSPI_STATE_EDITABLE) ? QStringLiteral("AXComboBox") : QStringLiteral("AXPopUpButton");
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return QStringLiteral("AXButton");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return QStringLiteral("AXWindow");
    case ATSPI_ROLE_MENU_BAR:
      return QStringLiteral("AXMenuBar");
    case ATSPI_ROLE_MENU:
      return QStringLiteral("AXMenu");
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return QStringLiteral("AXMenuItem");
    case ATSPI_ROLE_APPLICATION:
      return QStringLiteral("AXApplication");
    default:
      return QStringLiteral("AXUnknown");
  }
}

// Caps the children fetched per element, as each may cost a request; those from index 1024 on are
// not seen.
constexpr int childLimit = 1024;

// Whether the application behind an element is gone, or a call's error says that it did not
// answer or left the bus (as opposed to an answer that is an error).
bool applicationLost(AtspiAccessible* object, const GError* error) {
  const AtspiObject* o = reinterpret_cast<const AtspiObject*>(object);
  // An object without an application record or connection cannot be asked any more, whatever the
  // error says.
  if (o && (!o->app || !o->app->bus)) return true;
  if (!error) return false;
  // libatspi passes D-Bus errors on as text only, and keeps its own error codes private.
  const QByteArray message(error->message ? error->message : "");
  // A match on one of these phrases means silence. An error with other text is an answer, so it
  // makes the call fail without raising the unanswered count.
  for (const char* lost : {"Did not receive a reply", "disconnected", "was not provided by any", "appears to be hung",
                           "no longer exists", "Connection is closed"}) {
    if (message.contains(lost)) return true;
  }
  return false;
}

}  // namespace

// One call to an application. A call that took about the whole time-out got no answer, whatever
// it returned: on an application's own connection libatspi reports a time-out as an empty answer
// with no error. Such an application is skipped for a while, and every call it did not answer
// is counted, so that "not editable" is never read into silence.
class AtSpiAccessibility::Call {
 public:
  // Copies the bus name before the request, as the object may lose its application during it and
  // the hold-off still needs the key.
  Call(AtSpiAccessibility& owner, AtspiAccessible* object) : owner(owner), object(object), bus(busNameOf(object)) {
    // The clock starts with construction, so a Call is built right before its request and ok()
    // read soon after; slow work in between would be blamed on the application.
    timer.start();
  }
  ~Call() {
    if (error) g_error_free(error);
  }
  // libatspi stores its error here and the destructor frees it, so callers must not.
  GError** err() { return &error; }
  // Whether the call answered, without an error.
  bool ok() { return ok(false); }
  // The same, for a call whose result says it failed.
  bool ok(bool failed) {
    // Nine tenths of the time-out already counts as late: with a time-out of 1000 ms, a call that
    // took 900 ms is taken as unanswered even if it returned something.
    const bool late = timer.elapsed() >= owner.callTimeoutMs * 9 / 10;
    // Lateness alone starts the hold-off; an application that left the bus is counted below but
    // not held off.
    if (late) owner.unresponsiveUntil.insert(bus, QDeadlineTimer(owner.unresponsiveHoldOffMs));
    if (late || applicationLost(object, error)) {
      // Counted at each ok(), so ask a Call for its outcome once and keep the result if it is
      // needed again.
      ++owner.unanswered;
      return false;
    }
    return !failed && !error;
  }

 private:
  AtSpiAccessibility& owner;
  AtspiAccessible* object;
  QByteArray bus;
  QElapsedTimer timer;
  GError* error = nullptr;
};

// Destroying this handle ends the observation. It may outlive the engine: it holds `alive` weakly,
// and once that has expired the owner pointer is not touched. As registrations is changed without
// a lock, destroy it on the engine's thread.
class AtSpiAccessibility::Observer final : public AccessibilityObserver {
 public:
  Observer(AtSpiAccessibility* owner, int id) : owner(owner), alive(owner->alive), id(id) {}
  ~Observer() override {
    if (!alive.expired()) owner->registrations.erase(id);
  }

 private:
  AtSpiAccessibility* owner;
  std::weak_ptr<bool> alive;
  int id;
};

AtSpiAccessibility::AtSpiAccessibility(int callTimeoutMs) : callTimeoutMs(callTimeoutMs) {
  GMainContext* context = g_main_context_get_thread_default();
  // Made before the early returns, because the destructor closes the queue even when libatspi was
  // not set up.
  releases = std::make_shared<ReleaseQueue>(context);
  // The exchange tests and claims in one step, so two constructors cannot both win. The loser
  // returns without touching libatspi, and the flag stays with the live instance.
  if (instanceLive.exchange(true)) return;
  const int status = atspi_init();
  // atspi_init() gives 0 on success and 1 when the library was initialised before; both are
  // usable.
  initialised = status == 0 || status == 1;
  if (!initialised) {
    // Gives the claim back, so that a later instance can try again.
    instanceLive = false;
    return;
  }
  // Replies, events and the library's idle work go to this thread's context only. Leaves the
  // library's default cache, which follows the applications' state changes from their events:
  // with states left out of it, the library reads them back from the application in the middle
  // of dispatching an event, inside another dispatch of the same connection, and hangs for good.
  atspi_set_main_context(context ? context : g_main_context_default());
  // The same limit that Call measures against, so its lateness test fits the library's own
  // time-out.
  atspi_set_timeout(callTimeoutMs, callTimeoutMs);
  ensureListening();
}

// The listener goes first, so that no event reaches the object while its stored elements are
// dropped; the queue is closed last, after those elements are gone. Run it on the thread that
// built the object.
AtSpiAccessibility::~AtSpiAccessibility() {
  *alive = false;
  if (listener) {
    atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    atspi_event_listener_deregister(listener, "window:activate", nullptr);
    g_object_unref(listener);
  }
  notedEvents.clear();
  lastFocused.clear();
  releases->close();
  // An instance that was not initialised leaves the flag alone, since it may belong to another
  // live one.
  if (initialised) instanceLive = false;
}

// For references the caller already owns, such as those libatspi's child and parent getters
// return; no reference is added.
AXElement AtSpiAccessibility::adopt(AtspiAccessible* object) const {
  return object ? std::make_shared<AtSpiElement>(object, releases) : nullptr;
}

// For borrowed pointers, such as an event's source: it adds the reference that the element later
// drops. Passing those to adopt() directly would release them once too often.
AXElement AtSpiAccessibility::share(AtspiAccessible* object) const {
  return object ? adopt(static_cast<AtspiAccessible*>(g_object_ref(object))) : nullptr;
}

// True just when the reply is a variant holding a true boolean; every failure on the way reads as
// false. The wait for the reply is bounded by callTimeoutMs.
bool AtSpiAccessibility::isServiceEnabled() {
  if (!initialised) return false;
  // The session bus's own answer, through libdbus's shared connection: a plain blocking call
  // that dispatches nothing.
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (!session) {
    dbus_error_free(&error);
    return false;
  }
  // libdbus by default ends the process when a connection from dbus_bus_get() is lost; the app
  // must survive the session bus going away.
  dbus_connection_set_exit_on_disconnect(session, FALSE);
  DBusMessage* get =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get");
  const char* interface = "org.a11y.Status";
  const char* property = "IsEnabled";
  bool enabled = false;
  if (get &&
      dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, get, callTimeoutMs, &error);
    DBusMessageIter iter;
    DBusMessageIter variant;
    if (reply && dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&iter, &variant);
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
        // libdbus writes a dbus_bool_t, which is wider than a bool, so the value needs a variable
        // of its own type.
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&variant, &value);
        enabled = value;
      }
    }
    if (reply) dbus_message_unref(reply);
  }
  if (get) dbus_message_unref(get);
  dbus_error_free(&error);
  // The connection is shared within the process: drop the reference, but do not close it.
  dbus_connection_unref(session);
  return enabled;
}

// Says not to ask at all: there is no object, no library, or the application is still held off.
// The last case alone counts as unanswered. An expired hold-off stays in the table without effect
// until a new one replaces it.
bool AtSpiAccessibility::skips(AtspiAccessible* object) {
  if (!object || !initialised) return true;
  const auto it = unresponsiveUntil.constFind(busNameOf(object));
  if (it == unresponsiveUntil.constEnd() || it->hasExpired()) return false;
  // Not asked, since it did not answer a moment ago: no answer either.
  ++unanswered;
  return true;
}

// Cached by bus name, so further elements of an application cost no request. Failures are not
// cached and are asked again next time.
std::optional<qint32> AtSpiAccessibility::processOf(AtspiAccessible* object) {
  const QByteArray bus = busNameOf(object);
  if (bus.isEmpty()) return std::nullopt;
  if (const auto it = processOfBus.constFind(bus); it != processOfBus.constEnd()) return *it;
  // Asks the bus, not the application.
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(object, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  processOfBus.insert(bus, static_cast<qint32>(pid));
  return static_cast<qint32>(pid);
}

// Packs the states into 64 bits for has(). None means there was no usable answer, which callers
// must keep apart from a set with the wanted bit off.
std::optional<quint64> AtSpiAccessibility::states(AtspiAccessible* object) {
  if (skips(object)) return std::nullopt;
  Call call(*this, object);
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (!set) {
    // Called for its effect: it records a time-out or a lost application, as an empty result
    // carries no error of its own.
    call.ok(true);
    return std::nullopt;
  }
  quint64 bits = 0;
  GArray* list = atspi_state_set_get_states(set);
  for (guint i = 0; list && i < list->len; ++i) {
    const int state = g_array_index(list, AtspiStateType, i);
    // Shifting a 64-bit value by a number outside 0 to 63 is undefined, so such states are left
    // out.
    if (state >= 0 && state < 64) bits |= quint64(1) << state;
  }
  if (list) g_array_free(list, TRUE);
  g_object_unref(set);
  // A defunct object did answer, so it gives none without being counted, unless the reply was also
  // late or the application lost.
  if (!call.ok(has(bits, ATSPI_STATE_DEFUNCT))) return std::nullopt;
  return bits;
}

// Walks the desktop's children, the applications on the accessibility bus, and takes the first
// whose process matches. This process is refused, just as deliverEvents() passes over its events.
AXElement AtSpiAccessibility::applicationElement(qint32 processID) {
  if (!initialised || processID <= 0 || processID == static_cast<qint32>(getpid())) return nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  AXElement found;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  if (error) g_clear_error(&error);
  for (int i = 0; i < count && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    // Cleared each round, because GLib wants a null error for the next call; one bad child does
    // not end the search.
    if (error) g_clear_error(&error);
    if (!app) continue;
    // The loop drops its own reference to each child below, so the match needs one more.
    if (processOf(app) == processID) found = share(app);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// Tries the element of the last focus event first, which takes one state query instead of a walk.
// When that element no longer says it is focused, the tree is searched.
AXElement AtSpiAccessibility::focusedUIElement(const AXElement& application) {
  AtspiAccessible* app = raw(application);
  if (skips(app)) return nullptr;
  // The element its last focus event named, while it still has the focus.
  if (const auto it = lastFocused.constFind(busNameOf(app)); it != lastFocused.constEnd()) {
    if (const auto bits = states(raw(*it)); bits && has(*bits, ATSPI_STATE_FOCUSED)) return *it;
  }
  AtspiAccessible* focused = searchFocus(app);
  return focused ? adopt(focused) : nullptr;
}

// Returns a reference the caller owns, or null. Null may also mean that time ran out or an
// application kept silent, which the unanswered count shows.
AtspiAccessible* AtSpiAccessibility::searchFocus(AtspiAccessible* root) {
  // Depth first through the showing windows; containers that manage thousands of descendants
  // (tables, long lists) are not entered. Below a window, what says it is showing is looked
  // through first, the rest after: GTK4 draws its widgets inside containers that never say so.
  const QDeadlineTimer deadline(walkTimeLimitMs);
  // An entry owns a reference to its object. Each turn of the loop must unref it, move it to
  // `unshown` or keep it as the result.
  struct Entry {
    AtspiAccessible* object;
    int depth;
    bool looked;  // only its children are left to look at
  };
  std::vector<Entry> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0, false}};
  std::vector<Entry> unshown;
  AtspiAccessible* found = nullptr;
  bool gaveUp = false;
  while (!stack.empty() || !unshown.empty()) {
    // Containers that did not say they are showing come up when all the showing ones are done, the
    // latest put off first.
    if (stack.empty()) {
      stack.push_back(unshown.back());
      unshown.pop_back();
    }
    const Entry entry = stack.back();
    stack.pop_back();
    AtspiAccessible* object = entry.object;
    if (!found && deadline.hasExpired()) {
      // Gave up on the rest of the tree: the focus may be there.
      if (!gaveUp) ++unanswered;
      gaveUp = true;
    }
    // Once the focus is found or time is up, the loop runs on just to release the remaining
    // entries; breaking out would leak them.
    if (found || gaveUp || skips(object)) {
      g_object_unref(object);
      continue;
    }
    // An entry back from `unshown` has had its states checked, so it goes straight to its
    // children.
    if (!entry.looked) {
      const std::optional<quint64> bits = states(object);
      if (bits && object != root && has(*bits, ATSPI_STATE_FOCUSED)) {
        found = object;
        continue;
      }
      // The application is depth 0 and its windows depth 1. A window that is not showing is
      // dropped, while such a container at depth 2 is put off until later.
      const bool showing = object == root || (bits && has(*bits, ATSPI_STATE_SHOWING));
      // A window that is not showing holds no focus; below a showing one, anything may.
      const bool enter = bits && (showing || entry.depth > 1) && !has(*bits, ATSPI_STATE_MANAGES_DESCENDANTS) &&
                         entry.depth < maximumWalkDepth;
      if (!enter) {
        g_object_unref(object);
        continue;
      }
      if (!showing) {
        unshown.push_back({object, entry.depth, true});
        continue;
      }
    }
    Call call(*this, object);
    const int count = std::min(atspi_accessible_get_child_count(object, call.err()), childLimit);
    std::vector<AtspiAccessible*> children;
    if (call.ok()) {
      // A child that times out puts the application on hold, so skips() ends the loop at once
      // instead of waiting out the time-out for every sibling. The children read so far are still
      // searched.
      for (int i = 0; i < count && !deadline.hasExpired() && !skips(object); ++i) {
        Call childCall(*this, object);
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, childCall.err());
        if (child && childCall.ok())
          children.push_back(child);
        else if (child)
          g_object_unref(child);
      }
    }
    // Pushed backwards so that the first child is popped first: A, B, C go on as C, B, A, and A is
    // looked at next.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, entry.depth + 1, false});
    g_object_unref(object);
  }
  return found;
}

// Takes the first direct child of the application that says it is active. Null covers both no
// active window and no answer.
AXElement AtSpiAccessibility::focusedWindow(const AXElement& application) {
  for (const AXElement& window : children(application)) {
    if (const auto bits = states(raw(window)); bits && has(*bits, ATSPI_STATE_ACTIVE)) return window;
  }
  return nullptr;
}

AXElement AtSpiAccessibility::menuBar(const AXElement& application) {
  // The bar sits inside the window, a few levels down; look through the focused window first.
  std::vector<AXElement> windows;
  if (AXElement focused = focusedWindow(application))
    windows.push_back(focused);
  else
    windows = children(application);
  // One time limit covers all the windows together, not each of them.
  const QDeadlineTimer deadline(walkTimeLimitMs);
  for (const AXElement& window : windows) {
    std::deque<std::pair<AXElement, int>> queue{{window, 0}};
    while (!queue.empty() && !deadline.hasExpired()) {
      auto [element, depth] = queue.front();
      queue.pop_front();
      AtspiAccessible* object = raw(element);
      // All elements here belong to the same application, so once it is on hold the whole search
      // ends.
      if (skips(object)) return nullptr;
      Call call(*this, object);
      const AtspiRole r = atspi_accessible_get_role(object, call.err());
      if (!call.ok()) continue;
      // Tested before the showing state, so a bar that does not say it is showing is still found.
      if (r == ATSPI_ROLE_MENU_BAR) return element;
      // The window is depth 0: a bar at depth 4 is recognised, but nothing below that depth is
      // fetched.
      if (depth >= 4) continue;
      const auto bits = states(object);
      if (!bits || !has(*bits, ATSPI_STATE_SHOWING)) continue;
      for (AXElement& child : children(element)) queue.push_back({std::move(child), depth + 1});
    }
    // Entries are left over just when time ran out; an empty queue means this window was searched
    // as deep as allowed.
    if (!queue.empty()) {
      ++unanswered;  // the bar may be in what was not looked at
      break;
    }
  }
  return nullptr;
}

// Keeps the application's order. An empty list means no children or no answer, and an application
// that falls silent midway yields the ones read so far.
std::vector<AXElement> AtSpiAccessibility::children(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return {};
  Call call(*this, object);
  const int count = std::min(atspi_accessible_get_child_count(object, call.err()), childLimit);
  if (!call.ok()) return {};
  std::vector<AXElement> result;
  for (int i = 0; i < count && !skips(object); ++i) {
    Call childCall(*this, object);
    // Adopted before the outcome is checked, so that a child from a failed call is released by its
    // element.
    AXElement child = adopt(atspi_accessible_get_child_at_index(object, i, childCall.err()));
    if (childCall.ok() && child) result.push_back(std::move(child));
  }
  return result;
}

AXElement AtSpiAccessibility::parent(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return nullptr;
  Call call(*this, object);
  AXElement up = adopt(atspi_accessible_get_parent(object, call.err()));
  if (!call.ok() || !up) return nullptr;
  // The application is the top of its tree; above it is the desktop.
  GError* error = nullptr;
  // Asked without a Call, as the parent may be the desktop, which is not the application's. An
  // error here is not counted, and the parent is then returned.
  const AtspiRole r = atspi_accessible_get_role(raw(up), &error);
  if (error) g_error_free(error);
  if (r == ATSPI_ROLE_DESKTOP_FRAME) return nullptr;
  return up;
}

// Needs no request. Two libatspi objects can stand for one remote element, so bus name and path
// decide when the pointers differ; the path alone would not do, as it is unique within one
// application at most.
bool AtSpiAccessibility::isSameElement(const AXElement& a, const AXElement& b) {
  AtspiAccessible* x = raw(a);
  AtspiAccessible* y = raw(b);
  if (!x || !y) return false;
  return x == y || (busNameOf(x) == busNameOf(y) && pathOf(x) == pathOf(y));
}

std::optional<int> AtSpiAccessibility::rawRole(AtspiAccessible* object) {
  if (skips(object)) return std::nullopt;
  Call call(*this, object);
  const AtspiRole r = atspi_accessible_get_role(object, call.err());
  if (!call.ok()) return std::nullopt;
  return r;
}

std::optional<QString> AtSpiAccessibility::role(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  const std::optional<int> r = rawRole(object);
  if (!r) return std::nullopt;
  const std::optional<quint64> bits = states(object);
  return axRole(AtspiRole(*r), bits.value_or(0));
}

std::optional<bool> AtSpiAccessibility::isEnabled(const AXElement& element) {
  const auto bits = states(raw(element));
  if (!bits) return std::nullopt;
  // GTK4 says SENSITIVE alone of a widget that takes input, GTK3 and Qt say both; a disabled one
  // says neither.
  return has(*bits, ATSPI_STATE_ENABLED) || has(*bits, ATSPI_STATE_SENSITIVE);
}

std::optional<bool> AtSpiAccessibility::isEditable(const AXElement& element) {
  const auto bits = states(raw(element));
  if (!bits) return std::nullopt;
  return has(*bits, ATSPI_STATE_EDITABLE);
}

std::optional<bool> AtSpiAccessibility::isFocused(const AXElement& element) {
  const auto bits = states(raw(element));
  if (!bits) return std::nullopt;
  return has(*bits, ATSPI_STATE_FOCUSED);
}

// Goes by the caret: an offset of 0 or more counts, whether or not anything is selected.
bool AtSpiAccessibility::hasSelectedTextRange(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return false;
  Call interfaceCall(*this, object);
  AtspiText* text = atspi_accessible_get_text_iface(object);
  // An element without the text interface makes this fail, but is not counted as unanswered when
  // the application replied in time.
  if (!interfaceCall.ok(!text)) {
    if (text) g_object_unref(text);
    return false;
  }
  Call call(*this, object);
  const int caret = atspi_text_get_caret_offset(text, call.err());
  g_object_unref(text);
  return call.ok() && caret >= 0;
}

// The interface alone is not enough: the element must also say it is editable and not say it is
// read-only. No answer gives false.
bool AtSpiAccessibility::isValueSettable(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return false;
  Call interfaceCall(*this, object);
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
  // What matters is that the interface exists, so its reference is dropped at once; below, the
  // pointer is just tested for null.
  if (editable) g_object_unref(editable);
  if (!interfaceCall.ok(!editable)) return false;
  const auto bits = states(object);
  return bits && has(*bits, ATSPI_STATE_EDITABLE) && !has(*bits, ATSPI_STATE_READ_ONLY);
}

// An empty optional equals no role, so false also covers an application that did not answer.
bool AtSpiAccessibility::isSecureTextField(const AXElement& element) {
  return rawRole(raw(element)) == ATSPI_ROLE_PASSWORD_TEXT;
}

bool AtSpiAccessibility::isTerminal(const AXElement& element) { return rawRole(raw(element)) == ATSPI_ROLE_TERMINAL; }

std::optional<QString> AtSpiAccessibility::stringValue(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  const std::optional<int> r = rawRole(object);
  // The role is read before any text, so a password field's content is not requested. An
  // unreadable role gives none as well, since it might be such a field.
  if (!r || *r == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (!text) return std::nullopt;
  std::optional<QString> value;
  Call countCall(*this, object);
  // Counts characters, not bytes, and serves as the end offset below; text added between the two
  // calls is not included.
  const int length = atspi_text_get_character_count(text, countCall.err());
  if (countCall.ok() && length >= 0) {
    Call textCall(*this, object);
    gchar* characters = atspi_text_get_text(text, 0, length, textCall.err());
    if (textCall.ok() && characters) value = QString::fromUtf8(characters);
    g_free(characters);
  }
  g_object_unref(text);
  return value;
}

std::optional<QRect> AtSpiAccessibility::frame(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return std::nullopt;
  AtspiComponent* component = atspi_accessible_get_component_iface(object);
  if (!component) return std::nullopt;
  Call call(*this, object);
  AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, call.err());
  g_object_unref(component);
  std::optional<QRect> result;
  // A negative width or height is taken as no frame, while an extent of 0 passes.
  if (call.ok() && extents && extents->width >= 0 && extents->height >= 0) {
    result = QRect(extents->x, extents->y, extents->width, extents->height);
  }
  g_free(extents);
  return result;
}

// Reads the binding of the first action alone, as the application's raw text for AtSpiKeyBinding
// to parse. An empty text gives none.
std::optional<QString> AtSpiAccessibility::keyBinding(AtspiAccessible* object) {
  if (skips(object)) return std::nullopt;
  AtspiAction* action = atspi_accessible_get_action_iface(object);
  if (!action) return std::nullopt;
  std::optional<QString> binding;
  Call countCall(*this, object);
  const int actions = atspi_action_get_n_actions(action, countCall.err());
  if (countCall.ok() && actions > 0) {
    Call call(*this, object);
    gchar* text = atspi_action_get_key_binding(action, 0, call.err());
    if (call.ok() && text && *text) binding = QString::fromUtf8(text);
    g_free(text);
  }
  g_object_unref(action);
  return binding;
}

// Fetches and parses the binding anew, as menuItemCmdModifiers() does, so asking for both costs
// the requests twice.
std::optional<QString> AtSpiAccessibility::menuItemCmdChar(const AXElement& element) {
  const auto binding = keyBinding(raw(element));
  if (!binding) return std::nullopt;
  const auto parsed = AtSpiKeyBinding::parse(*binding);
  if (!parsed) return std::nullopt;
  return parsed->key;
}

std::optional<int> AtSpiAccessibility::menuItemCmdModifiers(const AXElement& element) {
  const auto binding = keyBinding(raw(element));
  if (!binding) return std::nullopt;
  const auto parsed = AtSpiKeyBinding::parse(*binding);
  if (!parsed) return std::nullopt;
  return parsed->modifiers;
}

// Does nothing once a listener exists. observe() calls it again, so a registration that failed in
// the constructor gets another try.
bool AtSpiAccessibility::ensureListening() {
  if (listener) return true;
  if (!initialised) return false;
  listener = atspi_event_listener_new(&AtSpiAccessibility::receiveEvent, this, nullptr);
  if (!listener) return false;
  const bool focus = atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
  const bool activate = atspi_event_listener_register(listener, "window:activate", nullptr);
  // One kind of event is enough to go on with. When both failed the listener is dropped, so that
  // the next call starts afresh.
  if (focus || activate) return true;
  g_object_unref(listener);
  listener = nullptr;
  return false;
}

void AtSpiAccessibility::receiveEvent(AtspiEvent* event, void* self) {
  static_cast<AtSpiAccessibility*>(self)->noteEvent(event);
  // The callback owns the event it is handed. Freeing it here is possible because noteEvent() took
  // its own reference to the source.
  g_boxed_free(atspi_event_get_type(), event);
}

void AtSpiAccessibility::noteEvent(const AtspiEvent* event) {
  // Inside the library's dispatch of its connection: any call into the library from here would
  // wait for that very dispatch. Only note the event; deliverEvents() hands it on.
  if (!event->source || !event->type) return;
  const QByteArray type(event->type);
  AccessibilityNotification name;
  if (type.startsWith("object:state-changed:focused")) {
    // The event is sent for gaining and losing the focus; 1 means gained, and losses are dropped.
    if (event->detail1 != 1) return;
    name = AccessibilityNotification::focusedUIElementChanged;
  } else if (type.startsWith("window:activate")) {
    name = AccessibilityNotification::focusedWindowChanged;
  } else {
    return;
  }
  constexpr std::size_t notedEventLimit = 256;
  // Bounds the memory when deliverEvents() is not called for a while: the 257th event pushes out
  // the oldest, keeping the newest 256.
  if (notedEvents.size() >= notedEventLimit) notedEvents.pop_front();
  notedEvents.push_back({share(event->source), name});
}

// Call it on the owning thread and outside libatspi's dispatch, as it makes requests itself and
// its handlers may as well.
void AtSpiAccessibility::deliverEvents() {
  releases->drain();
  while (!notedEvents.empty()) {
    // Taken off the queue before any handler runs, because a handler's requests may note new
    // events; this same loop delivers those too.
    const NotedEvent event = std::move(notedEvents.front());
    notedEvents.pop_front();
    AtspiAccessible* source = raw(event.source);
    const std::optional<qint32> processID = processOf(source);
    if (!processID || *processID == static_cast<qint32>(getpid())) continue;
    // Recorded whether or not the application is observed, so that focusedUIElement() can try it
    // later.
    if (event.name == AccessibilityNotification::focusedUIElementChanged)
      lastFocused.insert(busNameOf(source), event.source);
    // A handler may stop its own observation or another one.
    std::vector<int> ids;
    for (const auto& [id, registration] : registrations) {
      if (registration.processID == *processID) ids.push_back(id);
    }
    for (const int id : ids) {
      // Looked up again by id, since an earlier handler may have erased this registration.
      const auto it = registrations.find(id);
      if (it == registrations.end()) continue;
      // A copy, so the function stays alive while it runs even if it ends its own observation.
      const auto handler = it->second.handler;
      handler(event.source, event.name);
    }
  }
}

// Null when no event could be registered for. The handler runs from deliverEvents() until the
// returned handle is destroyed, so the caller must keep that handle.
std::unique_ptr<AccessibilityObserver> AtSpiAccessibility::observe(
    qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) {
  if (!ensureListening()) return nullptr;
  const int id = nextRegistrationID++;
  registrations[id] = {processID, std::move(handler)};
  return std::make_unique<Observer>(this, id);
}

}  // namespace wendril
