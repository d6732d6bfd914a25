#include "platform/linux/AtSpiAccessibility.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPointer>
#include <deque>

#include "platform/linux/AtSpiKeyBinding.h"

namespace wendril {

namespace {

class AtSpiElement final : public AccessibleElement {
 public:
  explicit AtSpiElement(AtspiAccessible* adopted) : object(adopted) {}
  ~AtSpiElement() override { g_object_unref(object); }
  AtspiAccessible* const object;
};

// Wraps a reference the caller owns.
AXElement adopt(AtspiAccessible* object) { return object ? std::make_shared<AtSpiElement>(object) : nullptr; }
// Wraps a borrowed reference.
AXElement share(AtspiAccessible* object) {
  return object ? adopt(static_cast<AtspiAccessible*>(g_object_ref(object))) : nullptr;
}
AtspiAccessible* raw(const AXElement& element) {
  const auto* e = dynamic_cast<const AtSpiElement*>(element.get());
  return e ? e->object : nullptr;
}

QByteArray busNameOf(AtspiAccessible* object) {
  const AtspiObject* o = reinterpret_cast<const AtspiObject*>(object);
  return o->app && o->app->bus_name ? QByteArray(o->app->bus_name) : QByteArray();
}

QByteArray pathOf(AtspiAccessible* object) {
  const AtspiObject* o = reinterpret_cast<const AtspiObject*>(object);
  return o->path ? QByteArray(o->path) : QByteArray();
}

bool has(quint64 states, AtspiStateType state) { return (states >> state) & 1u; }

QString axRole(AtspiRole role, quint64 states) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
      return has(states, ATSPI_STATE_MULTI_LINE) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case ATSPI_ROLE_DOCUMENT_TEXT:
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

constexpr int childLimit = 1024;

}  // namespace

// One call to an application: when the answer came late, the application is skipped for a while.
class AtSpiAccessibility::Call {
 public:
  Call(AtSpiAccessibility& owner, AtspiAccessible* object) : owner(owner), bus(busNameOf(object)) { timer.start(); }
  ~Call() {
    if (error) g_error_free(error);
  }
  GError** err() { return &error; }
  // Whether the call answered. A failure that took about the whole time-out means the
  // application did not answer at all.
  bool ok() { return ok(error != nullptr); }
  bool ok(bool failed) {
    if (failed && timer.elapsed() >= owner.callTimeoutMs * 9 / 10) {
      owner.unresponsiveUntil.insert(bus, QDeadlineTimer(owner.unresponsiveHoldOffMs));
    }
    return !failed;
  }

 private:
  AtSpiAccessibility& owner;
  QByteArray bus;
  QElapsedTimer timer;
  GError* error = nullptr;
};

class AtSpiAccessibility::Observer final : public AccessibilityObserver {
 public:
  Observer(AtSpiAccessibility* owner, int id) : owner(owner), id(id) {}
  ~Observer() override {
    if (owner) owner->registrations.erase(id);
  }

 private:
  QPointer<AtSpiAccessibility> owner;
  int id;
};

AtSpiAccessibility::AtSpiAccessibility(int callTimeoutMs, QObject* parent)
    : QObject(parent), callTimeoutMs(callTimeoutMs) {
  const int status = atspi_init();
  initialised = status == 0 || status == 1;
  if (!initialised) return;
  atspi_set_timeout(callTimeoutMs, callTimeoutMs);
  // States and children change all the time; only what never changes may be remembered.
  if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
    atspi_accessible_set_cache_mask(desktop, AtspiCache(ATSPI_CACHE_INTERFACES | ATSPI_CACHE_ROLE));
    g_object_unref(desktop);
  }
  // AT-SPI delivers events through GLib's main context; Qt runs it only with a GLib event loop.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
    glibPump.setInterval(20);
    connect(&glibPump, &QTimer::timeout, this, [] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    });
    glibPump.start();
  }
  ensureListening();
}

AtSpiAccessibility::~AtSpiAccessibility() {
  if (listener) {
    atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    atspi_event_listener_deregister(listener, "window:activate", nullptr);
    g_object_unref(listener);
  }
}

bool AtSpiAccessibility::isServiceEnabled() {
  if (!initialised) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, callTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool AtSpiAccessibility::skips(AtspiAccessible* object) const {
  if (!object) return true;
  const auto it = unresponsiveUntil.constFind(busNameOf(object));
  return it != unresponsiveUntil.constEnd() && !it->hasExpired();
}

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

std::optional<quint64> AtSpiAccessibility::states(AtspiAccessible* object) {
  if (skips(object)) return std::nullopt;
  Call call(*this, object);
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (!set) return std::nullopt;
  quint64 bits = 0;
  GArray* list = atspi_state_set_get_states(set);
  for (guint i = 0; list && i < list->len; ++i) {
    const int state = g_array_index(list, AtspiStateType, i);
    if (state >= 0 && state < 64) bits |= quint64(1) << state;
  }
  if (list) g_array_free(list, TRUE);
  g_object_unref(set);
  if (!call.ok(has(bits, ATSPI_STATE_DEFUNCT))) return std::nullopt;
  return bits;
}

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
    if (error) g_clear_error(&error);
    if (!app) continue;
    if (processOf(app) == processID) found = share(app);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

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

AtspiAccessible* AtSpiAccessibility::searchFocus(AtspiAccessible* root) {
  // Depth first through what is showing; containers that manage thousands of descendants
  // (tables, long lists) are not entered.
  const QDeadlineTimer deadline(walkTimeLimitMs);
  std::vector<std::pair<AtspiAccessible*, int>> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0}};
  AtspiAccessible* found = nullptr;
  while (!stack.empty()) {
    auto [object, depth] = stack.back();
    stack.pop_back();
    if (found || deadline.hasExpired() || skips(object)) {
      g_object_unref(object);
      continue;
    }
    const std::optional<quint64> bits = states(object);
    if (bits && object != root && has(*bits, ATSPI_STATE_FOCUSED)) {
      found = object;
      continue;
    }
    const bool enter = bits && (object == root || has(*bits, ATSPI_STATE_SHOWING)) &&
                       !has(*bits, ATSPI_STATE_MANAGES_DESCENDANTS) && depth < 40;
    if (enter) {
      Call call(*this, object);
      const int count = std::min(atspi_accessible_get_child_count(object, call.err()), childLimit);
      std::vector<AtspiAccessible*> children;
      if (call.ok()) {
        for (int i = 0; i < count && !deadline.hasExpired(); ++i) {
          Call childCall(*this, object);
          AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, childCall.err());
          if (child && childCall.ok())
            children.push_back(child);
          else if (child)
            g_object_unref(child);
        }
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, depth + 1});
    }
    g_object_unref(object);
  }
  return found;
}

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
  const QDeadlineTimer deadline(walkTimeLimitMs);
  for (const AXElement& window : windows) {
    std::deque<std::pair<AXElement, int>> queue{{window, 0}};
    while (!queue.empty() && !deadline.hasExpired()) {
      auto [element, depth] = queue.front();
      queue.pop_front();
      AtspiAccessible* object = raw(element);
      if (skips(object)) return nullptr;
      Call call(*this, object);
      const AtspiRole r = atspi_accessible_get_role(object, call.err());
      if (!call.ok()) continue;
      if (r == ATSPI_ROLE_MENU_BAR) return element;
      if (depth >= 4) continue;
      const auto bits = states(object);
      if (!bits || !has(*bits, ATSPI_STATE_SHOWING)) continue;
      for (AXElement& child : children(element)) queue.push_back({std::move(child), depth + 1});
    }
  }
  return nullptr;
}

std::vector<AXElement> AtSpiAccessibility::children(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return {};
  Call call(*this, object);
  const int count = std::min(atspi_accessible_get_child_count(object, call.err()), childLimit);
  if (!call.ok()) return {};
  std::vector<AXElement> result;
  for (int i = 0; i < count && !skips(object); ++i) {
    Call childCall(*this, object);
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
  const AtspiRole r = atspi_accessible_get_role(raw(up), &error);
  if (error) g_error_free(error);
  if (r == ATSPI_ROLE_DESKTOP_FRAME) return nullptr;
  return up;
}

bool AtSpiAccessibility::isSameElement(const AXElement& a, const AXElement& b) {
  AtspiAccessible* x = raw(a);
  AtspiAccessible* y = raw(b);
  if (!x || !y) return false;
  return x == y || (busNameOf(x) == busNameOf(y) && pathOf(x) == pathOf(y));
}

std::optional<QString> AtSpiAccessibility::role(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return std::nullopt;
  Call call(*this, object);
  const AtspiRole r = atspi_accessible_get_role(object, call.err());
  if (!call.ok()) return std::nullopt;
  const std::optional<quint64> bits = states(object);
  return axRole(r, bits.value_or(0));
}

std::optional<bool> AtSpiAccessibility::isEnabled(const AXElement& element) {
  const auto bits = states(raw(element));
  if (!bits) return std::nullopt;
  return has(*bits, ATSPI_STATE_ENABLED);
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

bool AtSpiAccessibility::hasSelectedTextRange(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return false;
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (!text) return false;
  Call call(*this, object);
  const int caret = atspi_text_get_caret_offset(text, call.err());
  g_object_unref(text);
  return call.ok() && caret >= 0;
}

bool AtSpiAccessibility::isValueSettable(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return false;
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
  if (!editable) return false;
  g_object_unref(editable);
  const auto bits = states(object);
  return bits && has(*bits, ATSPI_STATE_EDITABLE) && !has(*bits, ATSPI_STATE_READ_ONLY);
}

bool AtSpiAccessibility::isSecureTextField(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return false;
  Call call(*this, object);
  const AtspiRole r = atspi_accessible_get_role(object, call.err());
  return call.ok() && r == ATSPI_ROLE_PASSWORD_TEXT;
}

std::optional<QString> AtSpiAccessibility::stringValue(const AXElement& element) {
  AtspiAccessible* object = raw(element);
  if (skips(object)) return std::nullopt;
  {
    Call call(*this, object);
    const AtspiRole r = atspi_accessible_get_role(object, call.err());
    if (!call.ok() || r == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  }
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (!text) return std::nullopt;
  std::optional<QString> value;
  Call countCall(*this, object);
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
  if (call.ok() && extents && extents->width >= 0 && extents->height >= 0) {
    result = QRect(extents->x, extents->y, extents->width, extents->height);
  }
  g_free(extents);
  return result;
}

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

bool AtSpiAccessibility::ensureListening() {
  if (listener) return true;
  if (!initialised) return false;
  listener = atspi_event_listener_new(&AtSpiAccessibility::receiveEvent, this, nullptr);
  if (!listener) return false;
  const bool focus = atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
  const bool activate = atspi_event_listener_register(listener, "window:activate", nullptr);
  if (focus || activate) return true;
  g_object_unref(listener);
  listener = nullptr;
  return false;
}

void AtSpiAccessibility::receiveEvent(AtspiEvent* event, void* self) {
  static_cast<AtSpiAccessibility*>(self)->handleEvent(event);
  g_boxed_free(atspi_event_get_type(), event);
}

void AtSpiAccessibility::handleEvent(const AtspiEvent* event) {
  // This may run inside another call that waits for an answer: only note the event here and
  // hand it on later.
  if (!event->source || !event->type) return;
  const QByteArray type(event->type);
  std::optional<AccessibilityNotification> name;
  if (type.startsWith("object:state-changed:focused")) {
    if (event->detail1 != 1) return;
    name = AccessibilityNotification::focusedUIElementChanged;
  } else if (type.startsWith("window:activate")) {
    name = AccessibilityNotification::focusedWindowChanged;
  } else {
    return;
  }
  const std::optional<qint32> processID = processOf(event->source);
  if (!processID || *processID == static_cast<qint32>(getpid())) return;
  const AXElement element = share(event->source);
  if (*name == AccessibilityNotification::focusedUIElementChanged)
    lastFocused.insert(busNameOf(event->source), element);
  for (const auto& [id, registration] : registrations) {
    if (registration.processID != *processID) continue;
    QMetaObject::invokeMethod(
        this,
        [this, id = id, element, notification = *name] {
          const auto it = registrations.find(id);
          if (it != registrations.end()) it->second.handler(element, notification);
        },
        Qt::QueuedConnection);
  }
}

std::unique_ptr<AccessibilityObserver> AtSpiAccessibility::observe(
    qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) {
  if (!ensureListening()) return nullptr;
  const int id = nextRegistrationID++;
  registrations[id] = {processID, std::move(handler)};
  return std::make_unique<Observer>(this, id);
}

}  // namespace wendril
