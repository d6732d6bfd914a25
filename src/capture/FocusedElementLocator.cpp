#include "capture/FocusedElementLocator.h"

#include "capture/PasteTargetMonitor.h"

namespace wendril {

namespace {

// What a look at the frontmost application's focus found, on the accessibility thread.
struct FocusLook {
  bool trusted = false;
  bool hasFocusedElement = false;
  bool isPasteTarget = false;
  bool isTerminal = false;
  bool isSecure = false;
  bool answered = true;  // every read got an answer in time
};

void logNoAnswer(const DebugLogger& log, const std::optional<QString>& application) {
  if (!log) return;
  log(DebugLogCategory::model,
      QStringLiteral("Accessibility did not answer in time about the focused element of %1; the paste keystroke is "
                     "sent anyway.")
          .arg(application.value_or(QStringLiteral("the frontmost application"))));
}

}  // namespace

FocusedElementLocator::FocusedElementLocator(AccessibilityWorker& worker, FrontmostApplication& frontmost,
                                             PasteTargetMonitor* monitor, const Clock& clock)
    : axWorker(&worker), front(&frontmost), targetMonitor(monitor), clk(&clock) {}

void FocusedElementLocator::canPasteIntoFocusedElement(std::weak_ptr<const void> requester,
                                                       std::function<void(PasteTargetAnswer)> done) const {
  using Verdict = PasteTargetAnswer::Verdict;
  const std::optional<RunningApplication> app = front->frontmostApplication();
  if (!app) {
    axWorker->timeLimits().schedule(0, [requester, done = std::move(done)] {
      if (!requester.expired()) done(PasteTargetAnswer{});
    });
    return;
  }
  if (targetMonitor) {
    targetMonitor->start();
    targetMonitor->refresh();
  }
  const qint32 processID = app->processID;
  std::optional<quint32> windowID;
  if (const auto window = frontmostWindowInfo(processID)) windowID = window->windowID;

  axWorker->run<FocusLook>(
      requester, timeLimit,
      [processID, trusted = isProcessTrusted, clock = clk, walk = walkTimeLimit](Accessibility& ax) {
        FocusLook look;
        look.trusted = !trusted || trusted(ax);
        if (!look.trusted) return look;
        const quint64 unansweredBefore = ax.unansweredReads();
        bool gaveUp = false;
        if (const AXElement element = focusedElement(ax, processID, *clock, walk, &gaveUp)) {
          look.hasFocusedElement = true;
          look.isPasteTarget = isPasteTargetElement(ax, element);
          look.isTerminal = ax.isTerminal(element);
          look.isSecure = ax.isSecureTextField(element);
        }
        look.answered = !gaveUp && ax.unansweredReads() == unansweredBefore;
        return look;
      },
      [monitor = targetMonitor, processID, windowID, log = debugLogger, application = app->bundleIdentifier,
       done = std::move(done)](std::optional<FocusLook> look) {
        PasteTargetAnswer answer;
        if (!look) {
          // The accessibility thread is still waiting for the application.
          answer.noAnswer = true;
          logNoAnswer(*log, application);
          done(answer);
          return;
        }
        if (!look->trusted) {
          done(answer);
          return;
        }
        answer.isTerminal = look->isTerminal;
        answer.isSecure = look->isSecure;
        const bool sameWindowObserved = monitor && monitor->observation &&
                                        monitor->observation->processID == processID &&
                                        monitor->observation->windowID == windowID;
        const bool observedEditable =
            sameWindowObserved && monitor->observation->status == PasteTargetObservation::Status::editable;
        if (look->isPasteTarget) {
          answer.verdict = Verdict::pasteTarget;
          if (monitor) {
            monitor->observation =
                PasteTargetObservation{processID, windowID, PasteTargetObservation::Status::editable};
          }
        } else if (!look->answered) {
          // Only a real answer says that the focus takes no paste; silence leaves it undescribed,
          // unless the focus was last seen on a target in this window.
          if (observedEditable) {
            answer.verdict = Verdict::pasteTarget;
          } else {
            answer.noAnswer = true;
            logNoAnswer(*log, application);
          }
        } else if (look->hasFocusedElement) {
          answer.verdict = Verdict::notPasteTarget;
        } else if (observedEditable) {
          // No focused element now: the focus was last seen on a target in the same window. A
          // walk that finds nothing says nothing of the focus, whatever was seen before.
          answer.verdict = Verdict::pasteTarget;
        }
        done(answer);
      });
}

void FocusedElementLocator::makePasteSession(const QString& text, const QDateTime& date,
                                             std::weak_ptr<const void> requester,
                                             std::function<void(std::optional<PasteSession>)> done) const {
  const std::optional<RunningApplication> app = front->frontmostApplication();
  if (!app) {
    axWorker->timeLimits().schedule(0, [requester, done = std::move(done)] {
      if (!requester.expired()) done(std::nullopt);
    });
    return;
  }
  PasteSession session;
  session.pastedText = text;
  session.pastedAt = date;
  session.frontmostAppBundleIdentifier = app->bundleIdentifier;
  session.frontmostProcessID = app->processID;
  if (const auto window = frontmostWindowInfo(app->processID)) {
    session.frontmostWindowID = window->windowID;
    session.frontmostWindowFrame = window->bounds;
  }
  struct FieldLook {
    std::optional<QRect> frame;
    std::optional<QString> text;
  };
  axWorker->run<FieldLook>(
      requester, timeLimit,
      [processID = app->processID, clock = clk, walk = walkTimeLimit](Accessibility& ax) {
        FieldLook look;
        if (const AXElement element = focusedElement(ax, processID, *clock, walk)) {
          look.frame = elementFrame(ax, element);
          // A password field's text, or its container's, never leaves it.
          if (!ax.isSecureTextField(element)) look.text = elementText(ax, element);
        }
        return look;
      },
      [session, done = std::move(done)](std::optional<FieldLook> look) mutable {
        // A field that did not answer in time leaves the record without it.
        if (look) {
          session.focusedElementFrame = look->frame;
          session.focusedElementText = look->text;
        }
        done(session);
      });
}

std::optional<FrontWindow> FocusedElementLocator::frontmostWindowInfo(qint32 processID) const {
  return front->frontWindow(processID);
}

AXElement FocusedElementLocator::focusedElement(Accessibility& ax, qint32 processID, const Clock& clock,
                                                double walkTimeLimit, bool* gaveUp) {
  const AXElement application = ax.applicationElement(processID);
  if (!application) return nullptr;
  if (AXElement focused = ax.focusedUIElement(application)) return focused;
  const AXElement window = ax.focusedWindow(application);
  if (!window) return nullptr;
  bool ranOut = false;
  AXElement found = searchFocusedElement(ax, window, 0, clock, clock.uptimeSeconds() + walkTimeLimit, ranOut);
  if (gaveUp) *gaveUp = ranOut;
  return found;
}

AXElement FocusedElementLocator::searchFocusedElement(Accessibility& ax, const AXElement& element, int depth,
                                                      const Clock& clock, double deadline, bool& gaveUp) {
  if (clock.uptimeSeconds() > deadline) {
    gaveUp = true;
    return nullptr;
  }
  if (ax.isFocused(element) == true) return element;
  if (depth >= searchDepth) return nullptr;
  for (const AXElement& child : ax.children(element)) {
    if (!child) continue;
    if (AXElement found = searchFocusedElement(ax, child, depth + 1, clock, deadline, gaveUp)) return found;
    if (clock.uptimeSeconds() > deadline) {
      gaveUp = true;
      return nullptr;
    }
  }
  return nullptr;
}

std::optional<QString> FocusedElementLocator::elementText(Accessibility& ax, const AXElement& element) {
  // The element itself, then its ancestors one at a time. Web content's text-marker ranges
  // have no counterpart here: such content exposes its text as the value itself.
  AXElement current = element;
  for (int looked = 0; current && looked <= textAncestorLimit; ++looked) {
    if (const std::optional<QString> value = ax.stringValue(current)) {
      const QString trimmed = value->trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
    current = ax.parent(current);
  }
  return std::nullopt;
}

std::optional<QRect> FocusedElementLocator::elementFrame(Accessibility& ax, const AXElement& element) {
  return ax.frame(element);
}

bool FocusedElementLocator::isPasteTargetElement(Accessibility& ax, const AXElement& element) {
  AccessibilitySnapshot snapshot;
  snapshot.role = ax.role(element);
  snapshot.isEnabled = ax.isEnabled(element);
  snapshot.isEditable = ax.isEditable(element);
  snapshot.isFocused = true;
  snapshot.hasSelectedTextRange = ax.hasSelectedTextRange(element);
  snapshot.valueIsSettable = ax.isValueSettable(element);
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

}  // namespace wendril
