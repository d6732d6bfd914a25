#include "capture/FocusedElementLocator.h"

#include "capture/PasteTargetMonitor.h"

namespace wendril {

FocusedElementLocator::FocusedElementLocator(Accessibility& accessibility, FrontmostApplication& frontmost,
                                             PasteTargetMonitor* monitor, const Clock& clock)
    : ax(&accessibility), front(&frontmost), targetMonitor(monitor), clk(&clock) {
  isProcessTrusted = [ax = ax] { return ax->isServiceEnabled(); };
}

bool FocusedElementLocator::canPasteIntoFocusedElement() const {
  if (!isProcessTrusted || !isProcessTrusted()) return false;
  const std::optional<RunningApplication> app = front->frontmostApplication();
  if (!app) return false;
  if (targetMonitor) {
    targetMonitor->start();
    targetMonitor->refresh();
  }
  std::optional<quint32> windowID;
  if (const auto window = frontmostWindowInfo(app->processID)) windowID = window->windowID;

  if (const AXElement element = focusedElement(app->processID)) {
    if (!isPasteTargetElement(element)) return false;
    if (targetMonitor) {
      targetMonitor->observation =
          PasteTargetObservation{app->processID, windowID, PasteTargetObservation::Status::editable};
    }
    return true;
  }
  if (!targetMonitor || !targetMonitor->observation) return false;
  const PasteTargetObservation& seen = *targetMonitor->observation;
  return seen.processID == app->processID && seen.windowID == windowID &&
         seen.status == PasteTargetObservation::Status::editable;
}

AXElement FocusedElementLocator::focusedElement(qint32 processID) const {
  const AXElement application = ax->applicationElement(processID);
  if (!application) return nullptr;
  if (AXElement focused = ax->focusedUIElement(application)) return focused;
  const AXElement window = ax->focusedWindow(application);
  if (!window) return nullptr;
  return searchFocusedElement(window, 0, clk->uptimeSeconds() + walkTimeLimit);
}

AXElement FocusedElementLocator::searchFocusedElement(const AXElement& element, int depth, double deadline) const {
  if (clk->uptimeSeconds() > deadline) return nullptr;
  if (ax->isFocused(element) == true) return element;
  if (depth >= searchDepth) return nullptr;
  for (const AXElement& child : ax->children(element)) {
    if (!child) continue;
    if (AXElement found = searchFocusedElement(child, depth + 1, deadline)) return found;
    if (clk->uptimeSeconds() > deadline) return nullptr;
  }
  return nullptr;
}

std::optional<QString> FocusedElementLocator::elementText(const AXElement& element) const {
  // The element itself, then its ancestors one at a time. Web content's text-marker ranges
  // have no counterpart here: such content exposes its text as the value itself.
  AXElement current = element;
  for (int looked = 0; current && looked <= textAncestorLimit; ++looked) {
    if (const std::optional<QString> value = ax->stringValue(current)) {
      const QString trimmed = value->trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
    current = ax->parent(current);
  }
  return std::nullopt;
}

std::optional<QRect> FocusedElementLocator::elementFrame(const AXElement& element) const { return ax->frame(element); }

std::optional<FrontWindow> FocusedElementLocator::frontmostWindowInfo(qint32 processID) const {
  return front->frontWindow(processID);
}

bool FocusedElementLocator::isPasteTargetElement(const AXElement& element) const {
  AccessibilitySnapshot snapshot;
  snapshot.role = ax->role(element);
  snapshot.isEnabled = ax->isEnabled(element);
  snapshot.isEditable = ax->isEditable(element);
  snapshot.isFocused = true;
  snapshot.hasSelectedTextRange = ax->hasSelectedTextRange(element);
  snapshot.valueIsSettable = ax->isValueSettable(element);
  return searchPasteTarget(snapshot, searchDepth, false);
}

bool FocusedElementLocator::searchPasteTarget(const AccessibilitySnapshot& snapshot, int remainingDepth,
                                              bool ancestorFocused) {
  if (remainingDepth < 0) return false;
  const bool focusedContext = ancestorFocused || snapshot.isFocused == true;
  if (AccessibilitySnapshot::isPasteTarget(snapshot, focusedContext)) return true;
  if (remainingDepth == 0) return false;
  for (const bool focusedPass : {true, false}) {
    for (const AccessibilitySnapshot& child : snapshot.children) {
      if ((child.isFocused == true) != focusedPass) continue;
      if (searchPasteTarget(child, remainingDepth - 1, focusedContext)) return true;
    }
  }
  return false;
}

std::optional<PasteSession> FocusedElementLocator::makePasteSession(const QString& text, const QDateTime& date) const {
  const std::optional<RunningApplication> app = front->frontmostApplication();
  if (!app) return std::nullopt;
  PasteSession session;
  session.pastedText = text;
  session.pastedAt = date;
  session.frontmostAppBundleIdentifier = app->bundleIdentifier;
  if (const auto window = frontmostWindowInfo(app->processID)) {
    session.frontmostWindowID = window->windowID;
    session.frontmostWindowFrame = window->bounds;
  }
  if (const AXElement element = focusedElement(app->processID)) {
    session.focusedElementFrame = elementFrame(element);
    // A password field's text, or its container's, never leaves it.
    if (!ax->isSecureTextField(element)) session.focusedElementText = elementText(element);
  }
  return session;
}

}  // namespace wendril
