#include "capture/PasteTargetMonitor.h"

#include "capture/FocusedElementLocator.h"

namespace wendril {

PasteTargetMonitor::PasteTargetMonitor(Accessibility& accessibility, FrontmostApplication& frontmost,
                                       const Clock& clock)
    : accessibility(accessibility), frontmost(frontmost), clock(clock) {}

PasteTargetMonitor::~PasteTargetMonitor() {
  if (activationObserver) frontmost.removeActivationObserver(*activationObserver);
  axObserver.reset();
}

void PasteTargetMonitor::start() {
  if (isStarted) return;
  isStarted = true;
  activationObserver = frontmost.addActivationObserver([this] { refresh(); });
  refresh();
}

void PasteTargetMonitor::refresh() {
  const std::optional<RunningApplication> app = frontmost.frontmostApplication();
  if (!app) {
    observation.reset();
    return;
  }
  if (observedProcessID == app->processID) return;
  tearDown();
  observedProcessID = app->processID;
  observation.reset();
  installObserver(app->processID);
}

void PasteTargetMonitor::tearDown() {
  axObserver.reset();
  observedProcessID.reset();
}

void PasteTargetMonitor::installObserver(qint32 processID) {
  // Applications that build their tree only on request already do so here when the
  // accessibility service is on; there is no per-application switch to flip.
  axObserver =
      accessibility.observe(processID, [this, processID](const AXElement& element, AccessibilityNotification name) {
        if (notificationsHeld) {
          if (heldNotifications.size() >= heldNotificationLimit) heldNotifications.pop_front();
          heldNotifications.push_back({processID, element, name});
          return;
        }
        handleNotification(element, name);
      });
}

void PasteTargetMonitor::handleNotification(const AXElement& element, AccessibilityNotification name) {
  if (!observedProcessID) return;
  const qint32 processID = *observedProcessID;
  const FocusedElementLocator locator(accessibility, frontmost, nullptr, clock);
  std::optional<quint32> windowID;
  if (const auto window = locator.frontmostWindowInfo(processID)) windowID = window->windowID;
  if (element && locator.isPasteTargetElement(element)) {
    observation = PasteTargetObservation{processID, windowID, PasteTargetObservation::Status::editable};
    return;
  }
  switch (name) {
    case AccessibilityNotification::focusedUIElementChanged:
    case AccessibilityNotification::focusedWindowChanged:
      observation = PasteTargetObservation{processID, windowID, PasteTargetObservation::Status::nonEditable};
      break;
  }
}

void PasteTargetMonitor::setNotificationsHeld(bool held) {
  notificationsHeld = held;
  if (held) return;
  while (!heldNotifications.empty() && !notificationsHeld) {
    HeldNotification next = std::move(heldNotifications.front());
    heldNotifications.pop_front();
    // A notification from a process no longer observed says nothing about the current one.
    if (observedProcessID == next.processID) handleNotification(next.element, next.name);
  }
}

}  // namespace wendril
