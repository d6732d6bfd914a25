#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "capture/FocusedElementLocator.h"
#include "platform/AccessibilityWorker.h"
#include "support/Await.h"

namespace wendril::test {

// Runs `job` on the accessibility thread and the event loop until its answer is back; none when
// it did not answer within `timeLimit` seconds (a generous limit: loaded machines are slow).
template <typename T>
std::optional<T> askAccessibility(AccessibilityWorker& worker, std::function<T(Accessibility&)> job,
                                  double timeLimit = 30) {
  auto requester = std::make_shared<bool>(true);
  std::optional<std::optional<T>> answer;
  worker.run<T>(requester, timeLimit, std::move(job), [&](std::optional<T> a) { answer = std::move(a); });
  spinUntil([&] { return answer.has_value(); }, static_cast<int>(timeLimit * 1000) + 10000);
  return answer.value_or(std::nullopt);
}

// The locator's paste verdict for the frontmost application, waited for.
inline FocusedElementLocator::PasteTargetAnswer askCanPaste(const FocusedElementLocator& locator) {
  auto requester = std::make_shared<bool>(true);
  std::optional<FocusedElementLocator::PasteTargetAnswer> answer;
  locator.canPasteIntoFocusedElement(requester, [&](FocusedElementLocator::PasteTargetAnswer a) { answer = a; });
  spinUntil([&] { return answer.has_value(); }, static_cast<int>(locator.timeLimit * 1000) + 10000);
  return answer.value_or(FocusedElementLocator::PasteTargetAnswer{});
}

// The focused element of a process, read on the accessibility thread.
inline AXElement askFocusedElement(const FocusedElementLocator& locator, qint32 processID) {
  return askAccessibility<AXElement>(locator.worker(),
                                     [processID, &locator](Accessibility& ax) {
                                       return FocusedElementLocator::focusedElement(ax, processID, locator.clock(),
                                                                                    locator.walkTimeLimit);
                                     })
      .value_or(nullptr);
}

}  // namespace wendril::test
