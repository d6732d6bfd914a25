#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <deque>
#include <map>
#include <memory>

#include "platform/Accessibility.h"

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace wendril {

// Other applications' accessibility trees through AT-SPI (libatspi). Every call to an
// application has a short time-out, walks of a tree have a deadline, and an application that
// timed out is left alone for a while, so a hung application costs little. This process's own
// tree is never read. Password fields are never read.
//
// libatspi is not thread-safe: make one instance, on the accessibility thread (AtSpiThread),
// whose GLib main context must be that thread's default while the instance lives. The thread
// runs that context and calls deliverEvents() outside of it, since the library must not be
// called from inside its own event dispatch. Elements may be dropped on any thread; their
// references are given back here.
class AtSpiAccessibility final : public Accessibility {
 public:
  // `callTimeoutMs`: the longest wait for one answer of an application.
  explicit AtSpiAccessibility(int callTimeoutMs = 300);
  ~AtSpiAccessibility() override;
  AtSpiAccessibility(const AtSpiAccessibility&) = delete;
  AtSpiAccessibility& operator=(const AtSpiAccessibility&) = delete;

  bool isServiceEnabled() override;
  AXElement applicationElement(qint32 processID) override;
  AXElement focusedUIElement(const AXElement& application) override;
  AXElement focusedWindow(const AXElement& application) override;
  AXElement menuBar(const AXElement& application) override;
  std::vector<AXElement> children(const AXElement& element) override;
  AXElement parent(const AXElement& element) override;
  bool isSameElement(const AXElement& a, const AXElement& b) override;
  std::optional<QString> role(const AXElement& element) override;
  std::optional<bool> isEnabled(const AXElement& element) override;
  std::optional<bool> isEditable(const AXElement& element) override;
  std::optional<bool> isFocused(const AXElement& element) override;
  bool hasSelectedTextRange(const AXElement& element) override;
  bool isValueSettable(const AXElement& element) override;
  bool isSecureTextField(const AXElement& element) override;
  bool isTerminal(const AXElement& element) override;
  std::optional<QString> stringValue(const AXElement& element) override;
  std::optional<QRect> frame(const AXElement& element) override;
  std::optional<QString> menuItemCmdChar(const AXElement& element) override;
  std::optional<int> menuItemCmdModifiers(const AXElement& element) override;
  std::unique_ptr<AccessibilityObserver> observe(
      qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) override;
  quint64 unansweredReads() const override { return unanswered; }

  // Hands the focus events noted during the last dispatch to the observers and gives back the
  // references of elements dropped on other threads. Never call it from inside the dispatch.
  void deliverEvents();
  // Whether libatspi is connected (only one instance at a time may be).
  bool isConnected() const { return initialised; }

  const int callTimeoutMs;
  // Longest walk of a tree inside one call above.
  int walkTimeLimitMs = 300;
  // How deep a walk goes below the application: toolkits nest text fields 15 levels down (GTK4).
  static constexpr int maximumWalkDepth = 40;
  // How long an application that did not answer in time is skipped.
  int unresponsiveHoldOffMs = 2000;

  // Element references dropped on other threads, given back on this one.
  class ReleaseQueue;

 private:
  class Observer;
  class Call;
  struct Registration {
    qint32 processID;
    std::function<void(const AXElement&, AccessibilityNotification)> handler;
  };
  struct NotedEvent {
    AXElement source;
    AccessibilityNotification name;
  };

  static void receiveEvent(AtspiEvent* event, void* self);
  void noteEvent(const AtspiEvent* event);
  bool ensureListening();
  AXElement adopt(AtspiAccessible* object) const;
  AXElement share(AtspiAccessible* object) const;
  std::optional<qint32> processOf(AtspiAccessible* object);
  std::optional<quint64> states(AtspiAccessible* object);
  std::optional<int> rawRole(AtspiAccessible* object);
  bool skips(AtspiAccessible* object);
  std::optional<QString> keyBinding(AtspiAccessible* object);
  AtspiAccessible* searchFocus(AtspiAccessible* root);

  bool initialised = false;
  quint64 unanswered = 0;
  std::shared_ptr<ReleaseQueue> releases;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  AtspiEventListener* listener = nullptr;
  std::map<int, Registration> registrations;
  int nextRegistrationID = 1;
  std::deque<NotedEvent> notedEvents;
  QHash<QByteArray, qint32> processOfBus;
  QHash<QByteArray, QDeadlineTimer> unresponsiveUntil;
  QHash<QByteArray, AXElement> lastFocused;  // per application, from focus events
};

}  // namespace wendril
