#pragma once

#include <memory>
#include <optional>

#include "capture/PasteTargetObservation.h"
#include "core/Clock.h"
#include "platform/AccessibilityWorker.h"
#include "platform/FrontmostApplication.h"

namespace wendril {

// Watches focus changes in the frontmost application, so the paste decision still has an
// answer when an application does not report its focused element at paste time. The
// application makes one for the process and starts it early. The focus notifications are
// judged on the accessibility thread; the monitor itself lives on the main thread.
class PasteTargetMonitor {
 public:
  PasteTargetMonitor(AccessibilityWorker& worker, FrontmostApplication& frontmost,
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
  // Records what a focus notification says about the observed process, given whether the
  // element it named is a paste target; none when the application did not answer in time, which
  // leaves the focus undescribed.
  void handleNotification(std::optional<bool> elementIsPasteTarget, AccessibilityNotification name);

  std::optional<PasteTargetObservation> observation;  // the last known state in the observed process
  std::optional<qint32> observedProcessID;
  bool isStarted = false;

 private:
  AccessibilityWorker& worker;
  FrontmostApplication& frontmost;
  const Clock& clock;
  std::optional<int> activationObserver;
  std::shared_ptr<void> axObserver;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
