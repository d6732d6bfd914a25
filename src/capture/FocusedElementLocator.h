#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "capture/AccessibilitySnapshot.h"
#include "capture/PasteSession.h"
#include "core/Clock.h"
#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"

namespace wendril {

class PasteTargetMonitor;

// Answers questions about the frontmost application through its accessibility tree: the
// focused element, whether it can take a paste, its text and frame, the front window.
// Holds no state of its own: make one wherever needed. Main thread only.
class FocusedElementLocator {
 public:
  // `monitor` is the process's paste-target monitor; without one the paste decision has no
  // fallback to earlier focus observations.
  FocusedElementLocator(Accessibility& accessibility, FrontmostApplication& frontmost,
                        PasteTargetMonitor* monitor = nullptr, const Clock& clock = Clock::system());

  // Whether this process may read other applications' trees; default: the service is on.
  std::function<bool()> isProcessTrusted;
  // How long one walk of a tree may take before it gives up, so a slow application cannot
  // hold the main thread.
  double walkTimeLimit = 0.5;

  static constexpr int searchDepth = 12;
  static constexpr int textAncestorLimit = 8;

  // Whether the focused element of the frontmost application can take a paste.
  bool canPasteIntoFocusedElement() const;
  // The focused element of a process, or null.
  AXElement focusedElement(qint32 processID) const;
  // The element's text, or an ancestor's: trimmed, never empty.
  std::optional<QString> elementText(const AXElement& element) const;
  // The element's frame in global screen coordinates.
  std::optional<QRect> elementFrame(const AXElement& element) const;
  // The front window of a process.
  std::optional<FrontWindow> frontmostWindowInfo(qint32 processID) const;
  // Whether the element, judged in a focused context, is a paste target.
  bool isPasteTargetElement(const AXElement& element) const;
  // Depth-first search of a snapshot tree for a paste target, focused children first.
  static bool searchPasteTarget(const AccessibilitySnapshot& snapshot, int remainingDepth, bool ancestorFocused);
  // The record of a paste just made; none without a frontmost application.
  std::optional<PasteSession> makePasteSession(const QString& text, const QDateTime& date) const;

  Accessibility& accessibility() const { return *ax; }
  FrontmostApplication& frontmost() const { return *front; }
  PasteTargetMonitor* monitor() const { return targetMonitor; }
  const Clock& clock() const { return *clk; }

 private:
  AXElement searchFocusedElement(const AXElement& element, int depth, double deadline) const;

  Accessibility* ax;
  FrontmostApplication* front;
  PasteTargetMonitor* targetMonitor;
  const Clock* clk;
};

}  // namespace wendril
