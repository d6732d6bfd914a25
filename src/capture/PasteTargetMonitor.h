#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "capture/PasteTargetObservation.h"
#include "core/Clock.h"
#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"

namespace wendril {

// Watches focus changes in the frontmost application, so the paste decision still has an
// answer when an application does not report its focused element at paste time. The
// application makes one for the process and starts it early. Main thread only.
class PasteTargetMonitor {
 public:
  PasteTargetMonitor(Accessibility& accessibility, FrontmostApplication& frontmost,
                     const Clock& clock = Clock::system());
  ~PasteTargetMonitor();
  PasteTargetMonitor(const PasteTargetMonitor&) = delete;
  PasteTargetMonitor& operator=(const PasteTargetMonitor&) = delete;

  // Starts watching application activations (only the first call does anything).
  void start();
  // Follows the frontmost application: a new one is observed afresh.
  void refresh();
  // Stops observing the current process.
  void tearDown();
  // Observes the focus changes of a process.
  void installObserver(qint32 processID);
  // Records what a focus notification says about the observed process.
  void handleNotification(const AXElement& element, AccessibilityNotification name);
  // While held, notifications wait and are handled in order on release: reading the tree of
  // an application that is waiting for our clipboard data would stall both.
  void setNotificationsHeld(bool held);

  std::optional<PasteTargetObservation> observation;  // the last known state in the observed process
  std::optional<qint32> observedProcessID;
  bool isStarted = false;

 private:
  struct HeldNotification {
    qint32 processID;
    AXElement element;
    AccessibilityNotification name;
  };
  static constexpr std::size_t heldNotificationLimit = 64;

  Accessibility& accessibility;
  FrontmostApplication& frontmost;
  const Clock& clock;
  std::optional<int> activationObserver;
  std::unique_ptr<AccessibilityObserver> axObserver;
  bool notificationsHeld = false;
  std::deque<HeldNotification> heldNotifications;
};

}  // namespace wendril
