#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <map>

#include "platform/Accessibility.h"

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace wendril {

// Other applications' accessibility trees through AT-SPI. Every call to an application has a
// short time-out, walks of a tree have a deadline, and an application that timed out is left
// alone for a while, so a hung application cannot freeze the caller. This process's own
// tree is never read (its answers would wait for the very thread that asks). Password
// fields are never read. Main thread only.
class AtSpiAccessibility final : public QObject, public Accessibility {
 public:
  // `callTimeoutMs`: the longest wait for one answer of an application. It applies to every
  // AT-SPI call of this process.
  explicit AtSpiAccessibility(int callTimeoutMs = 300, QObject* parent = nullptr);
  ~AtSpiAccessibility() override;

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
  std::optional<QString> stringValue(const AXElement& element) override;
  std::optional<QRect> frame(const AXElement& element) override;
  std::optional<QString> menuItemCmdChar(const AXElement& element) override;
  std::optional<int> menuItemCmdModifiers(const AXElement& element) override;
  std::unique_ptr<AccessibilityObserver> observe(
      qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) override;

  const int callTimeoutMs;
  // Longest walk of a tree inside one call above.
  int walkTimeLimitMs = 300;
  // How long an application that did not answer in time is skipped.
  int unresponsiveHoldOffMs = 2000;

 private:
  class Observer;
  friend class Observer;
  class Call;
  friend class Call;
  struct Registration {
    qint32 processID;
    std::function<void(const AXElement&, AccessibilityNotification)> handler;
  };

  static void receiveEvent(AtspiEvent* event, void* self);
  void handleEvent(const AtspiEvent* event);
  bool ensureListening();
  std::optional<qint32> processOf(AtspiAccessible* object);
  std::optional<quint64> states(AtspiAccessible* object);
  bool skips(AtspiAccessible* object) const;
  std::optional<QString> keyBinding(AtspiAccessible* object);
  AtspiAccessible* searchFocus(AtspiAccessible* root);

  bool initialised = false;
  AtspiEventListener* listener = nullptr;
  std::map<int, Registration> registrations;
  int nextRegistrationID = 1;
  QHash<QByteArray, qint32> processOfBus;
  QHash<QByteArray, QDeadlineTimer> unresponsiveUntil;
  QHash<QByteArray, AXElement> lastFocused;  // per application, from focus events
  QTimer glibPump;
};

}  // namespace wendril
