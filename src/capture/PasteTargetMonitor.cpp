#include "capture/PasteTargetMonitor.h"

#include "capture/FocusedElementLocator.h"

namespace wendril {

PasteTargetMonitor::PasteTargetMonitor(AccessibilityWorker& worker, FrontmostApplication& frontmost, const Clock& clock)
    : worker(worker), frontmost(frontmost), clock(clock) {}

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
  using Judged = std::pair<std::optional<bool>, AccessibilityNotification>;
  axObserver = worker.observe<Judged>(
      alive, processID,
      [](Accessibility& ax, const AXElement& element, AccessibilityNotification name) {
        const quint64 unansweredBefore = ax.unansweredReads();
        const bool isTarget = element && FocusedElementLocator::isPasteTargetElement(ax, element);
        if (!isTarget && ax.unansweredReads() != unansweredBefore) return Judged{std::nullopt, name};
        return Judged{isTarget, name};
      },
      [this, processID](Judged judged) {
        // A judgement of a process no longer observed says nothing about the current one.
        if (observedProcessID == processID) handleNotification(judged.first, judged.second);
      });
}

void PasteTargetMonitor::handleNotification(std::optional<bool> elementIsPasteTarget, AccessibilityNotification name) {
  if (!observedProcessID) return;
  if (!elementIsPasteTarget) {
    // The focus moved to something the application would not describe in time: what was seen
    // before no longer holds, and nothing is known instead.
    observation.reset();
    return;
  }
  const qint32 processID = *observedProcessID;
  std::optional<quint32> windowID;
  if (const auto window = frontmost.frontWindow(processID)) windowID = window->windowID;
  if (*elementIsPasteTarget) {
    observation = PasteTargetObservation{processID, windowID, PasteTargetObservation::Status::editable};
    return;
  }
  switch (name) {
    case AccessibilityNotification::focusedUIElementChanged:
      observation = PasteTargetObservation{processID, windowID, PasteTargetObservation::Status::nonEditable};
      break;
    case AccessibilityNotification::focusedWindowChanged:
      // A window that became the focused one says nothing of what has the focus inside it: a
      // browser without its page tree shows only its frame. Only an element says it takes no text.
      observation.reset();
      break;
  }
}

}  // namespace wendril
