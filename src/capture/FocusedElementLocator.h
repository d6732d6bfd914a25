#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "capture/AccessibilitySnapshot.h"
#include "capture/PasteSession.h"
#include "core/Clock.h"
#include "core/DebugLog.h"
#include "platform/AccessibilityWorker.h"
#include "platform/FrontmostApplication.h"

namespace wendril {

class PasteTargetMonitor;

// Answers questions about the frontmost application through its accessibility tree: the
// focused element, whether it can take a paste, its text and frame, the front window. The
// tree is read on the accessibility thread: the static reads below run there, inside the
// worker's jobs, and the questions asked on the main thread answer through callbacks, within
// `timeLimit`. Holds no state of its own: make one wherever needed.
class FocusedElementLocator {
 public:
  // What the accessibility tree says about the frontmost application's focus.
  struct PasteTargetAnswer {
    enum class Verdict {
      pasteTarget,     // the focused element (or the last one seen there) takes a paste
      notPasteTarget,  // the tree describes a focus that does not take one
      undescribed,     // the tree says nothing: the application is not on it, reports no
                       // focused element, or did not answer in time
    };
    Verdict verdict = Verdict::undescribed;
    // The focused element is a terminal's screen.
    bool isTerminal = false;
    // The focused element is a password field.
    bool isSecure = false;
    // Undescribed because the application did not answer in time or is gone: what it would have
    // said is unknown, so it never counts as "takes no paste".
    bool noAnswer = false;

    bool operator==(const PasteTargetAnswer&) const = default;
  };

  // `monitor` is the process's paste-target monitor; without one the paste decision has no
  // fallback to earlier focus observations.
  FocusedElementLocator(AccessibilityWorker& worker, FrontmostApplication& frontmost,
                        PasteTargetMonitor* monitor = nullptr, const Clock& clock = Clock::system());

  // Whether this process may read other applications' trees (on the accessibility thread);
  // default: the service is on.
  std::function<bool(Accessibility&)> isProcessTrusted = [](Accessibility& ax) { return ax.isServiceEnabled(); };
  // How long one walk of a tree may take before it gives up.
  double walkTimeLimit = 0.5;
  // How long a question may wait for its answer from the accessibility thread.
  double timeLimit = 1.0;

  // Where the decision says why it answers as it does. Copies of this locator share it, so it
  // may be set after a copy was handed on.
  void setDebugLogger(DebugLogger logger) const { *debugLogger = std::move(logger); }

  // How deep a walk of a window goes: GTK4 draws a text view 14 levels below its window.
  static constexpr int searchDepth = 40;
  static constexpr int textAncestorLimit = 8;

  // ---- Main thread ----

  // Whether the focused element of the frontmost application can take a paste. Calls `done`
  // (unless `requester` is gone by then), on the main thread, always later.
  void canPasteIntoFocusedElement(std::weak_ptr<const void> requester,
                                  std::function<void(PasteTargetAnswer)> done) const;
  // The record of a paste just made; none without a frontmost application. Calls `done` as above.
  void makePasteSession(const QString& text, const QDateTime& date, std::weak_ptr<const void> requester,
                        std::function<void(std::optional<PasteSession>)> done) const;
  // The front window of a process.
  std::optional<FrontWindow> frontmostWindowInfo(qint32 processID) const;

  // ---- Accessibility thread ----

  // The focused element of a process, or null; a search of its window gives up after `walkTimeLimit`
  // (`gaveUp`, when given, says whether it did).
  static AXElement focusedElement(Accessibility& ax, qint32 processID, const Clock& clock, double walkTimeLimit,
                                  bool* gaveUp = nullptr);
  // The element's text, or an ancestor's: trimmed, never empty.
  static std::optional<QString> elementText(Accessibility& ax, const AXElement& element);
  // The element's frame in global screen coordinates.
  static std::optional<QRect> elementFrame(Accessibility& ax, const AXElement& element);
  // Whether the element, judged in a focused context, is a paste target.
  static bool isPasteTargetElement(Accessibility& ax, const AXElement& element);
  // Depth-first search of a snapshot tree for a paste target, focused children first.
  static bool searchPasteTarget(const AccessibilitySnapshot& snapshot, int remainingDepth, bool ancestorFocused);

  AccessibilityWorker& worker() const { return *axWorker; }
  FrontmostApplication& frontmost() const { return *front; }
  PasteTargetMonitor* monitor() const { return targetMonitor; }
  const Clock& clock() const { return *clk; }

 private:
  static AXElement searchFocusedElement(Accessibility& ax, const AXElement& element, int depth, const Clock& clock,
                                        double deadline, bool& gaveUp);

  AccessibilityWorker* axWorker;
  FrontmostApplication* front;
  PasteTargetMonitor* targetMonitor;
  const Clock* clk;
  std::shared_ptr<DebugLogger> debugLogger = std::make_shared<DebugLogger>();
};

}  // namespace wendril
