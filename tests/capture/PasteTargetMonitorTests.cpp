/*
 * Checks what a monitor of focus changes remembers, and how paste decisions use that memory when
 * no focused element is reported. Accessibility, the frontmost application, the clock and the
 * scheduler are fakes, so a test queues an event and then runs the scheduler to let it take
 * effect. Each decision is made by a fresh locator around the same monitor, so what carries over
 * from one decision to the next lies in the monitor and the fakes.
 */
#include <gtest/gtest.h>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::addChild;
using test::FakeElementPtr;
using test::makeElement;
using Status = PasteTargetObservation::Status;
using Notification = AccessibilityNotification;

constexpr qint32 editorPID = 42;
constexpr qint32 browserPID = 43;
constexpr quint32 editorWindow = 7;

// An editor whose focused element is never reported: paste decisions rest on what the
// monitor saw. The accessibility thread runs on the fake scheduler.
class PasteTargetMonitorTest : public ::testing::Test {
 protected:
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

  void SetUp() override {
    // The monitor member is already constructed at this point, but the tests call start() only
    // after SetUp, when the scheduler, the applications and the front window are in place.
    ax.scheduler = &scheduler;
    editor = RunningApplication{editorPID, QStringLiteral("org.example.Editor")};
    browser = RunningApplication{browserPID, QStringLiteral("org.example.Browser")};
    frontmost.application = editor;
    frontmost.windows[editorPID] = FrontWindow{editorWindow, QRect(0, 0, 640, 480)};
    ax.applications[editorPID] = makeElement("editor", QStringLiteral("AXApplication"));
    ax.applications[browserPID] = makeElement("browser", QStringLiteral("AXApplication"));
    field = makeElement("field", QStringLiteral("AXTextField"));
    // With a settable value this field is judged editable in the tests below; the button is its
    // counterpart that takes no paste.
    field->valueSettable = true;
    button = makeElement("button", QStringLiteral("AXButton"));
  }

  // Asks for a verdict and runs the queued work until it is in. The locator is a temporary that is
  // gone before runAll(), so an answer that comes later must not depend on it. If no answer came,
  // value() throws and the test fails.
  Verdict decide() {
    std::optional<Verdict> verdict;
    FocusedElementLocator(ax, frontmost, &monitor, clock)
        .canPasteIntoFocusedElement(requester,
                                    [&](FocusedElementLocator::PasteTargetAnswer a) { verdict = a.verdict; });
    scheduler.runAll();
    return verdict.value();
  }
  // A focus change in an application, judged on the accessibility thread.
  void notify(qint32 processID, const test::FakeElementPtr& element, Notification name) {
    ax.notify(processID, element, name);
    scheduler.runAll();
  }
  void activate(std::optional<RunningApplication> app) {
    // The switch and the work it queues are run together here; a test that needs events still
    // pending across a switch calls the fake directly.
    frontmost.activate(std::move(app));
    scheduler.runAll();
  }

  test::FakeScheduler scheduler;
  test::FakeAccessibility ax;
  test::FakeFrontmostApplication frontmost;
  test::ManualClock clock;
  // Declared after the fakes it is given, so it is built after them and destroyed before them.
  PasteTargetMonitor monitor{ax, frontmost, clock};
  std::shared_ptr<bool> requester = std::make_shared<bool>(true);
  RunningApplication editor;
  RunningApplication browser;
  FakeElementPtr field;
  FakeElementPtr button;
};

TEST_F(PasteTargetMonitorTest, StartsOnceAndFollowsTheFrontmostApplication) {
  monitor.start();
  monitor.start();
  scheduler.runAll();
  EXPECT_TRUE(monitor.isStarted);
  EXPECT_EQ(frontmost.observers.size(), 1u);
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{editorPID});

  monitor.refresh();
  scheduler.runAll();
  EXPECT_EQ(ax.observersCreated, 1) << "the same process again changes nothing";

  activate(browser);
  EXPECT_EQ(monitor.observedProcessID, browserPID);
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{browserPID}) << "one process at a time";

  // An observation has to exist first, or finding none after the switch would prove nothing.
  notify(browserPID, field, Notification::focusedUIElementChanged);
  ASSERT_TRUE(monitor.observation);
  activate(std::nullopt);
  EXPECT_EQ(monitor.observation, std::nullopt) << "no frontmost application clears the observation";
  EXPECT_EQ(monitor.observedProcessID, browserPID) << "but keeps the observed process";
}

TEST_F(PasteTargetMonitorTest, FocusNotificationsDecideTheFallback) {
  monitor.start();
  scheduler.runAll();
  EXPECT_EQ(decide(), Verdict::undescribed) << "nothing observed yet";

  notify(editorPID, field, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::editable}));
  EXPECT_EQ(decide(), Verdict::pasteTarget);

  notify(editorPID, button, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::nonEditable}));
  // Seen on a button, but no element says it has the focus now: that walk found nothing, which
  // says nothing, and the keystroke is not held back on what was seen before.
  EXPECT_EQ(decide(), Verdict::undescribed) << "the focus moved to a button";

  // The field is seen again before each of the next steps, so that every one starts from an
  // editable observation and the change in verdict comes from that step alone.
  notify(editorPID, field, Notification::focusedUIElementChanged);
  notify(editorPID, makeElement("window", QStringLiteral("AXWindow")), Notification::focusedWindowChanged);
  EXPECT_EQ(monitor.observation, std::nullopt);
  EXPECT_EQ(decide(), Verdict::undescribed)
      << "another window took the focus: a window says nothing of what has the focus inside it";

  notify(editorPID, field, Notification::focusedUIElementChanged);
  // Coming back to the same application and the same window does not revive the earlier
  // observation; only a new focus event does.
  activate(browser);
  activate(editor);
  EXPECT_EQ(decide(), Verdict::undescribed) << "after switching away and back, until a new observation";
  notify(editorPID, field, Notification::focusedUIElementChanged);
  EXPECT_EQ(decide(), Verdict::pasteTarget);

  // The observation was made in window 7 and the front window is now 8, so it no longer applies,
  // although the process is the same.
  frontmost.windows[editorPID].windowID = 8;
  EXPECT_EQ(decide(), Verdict::undescribed) << "observed in another window";

  // The focus moves to an element of an application that is busy: it is not known to take no paste.
  frontmost.windows[editorPID].windowID = editorWindow;
  notify(editorPID, button, Notification::focusedUIElementChanged);
  auto busyField = makeElement("busy field", QStringLiteral("AXTextField"));
  // The element gives no answer in time, so it can be judged neither editable nor non-editable,
  // and the button's observation is dropped rather than kept.
  busyField->timesOut = true;
  notify(editorPID, busyField, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, std::nullopt) << "what was seen before no longer holds";
  EXPECT_EQ(decide(), Verdict::undescribed);
}

// The process counts as observed even though its observer could not be created. No focus event
// arrives, so the verdict stays open until the application itself reports a focused element, which
// then decides without the monitor.
TEST_F(PasteTargetMonitorTest, FailedObserverLeavesTheDecisionToTheFocusedElement) {
  ax.failObservers = true;
  monitor.start();
  scheduler.runAll();
  EXPECT_EQ(monitor.observedProcessID, editorPID);
  EXPECT_EQ(decide(), Verdict::undescribed);

  const FakeElementPtr app = ax.applications[editorPID];
  app->focusedUIElement = field;
  EXPECT_EQ(decide(), Verdict::pasteTarget);
}

TEST_F(PasteTargetMonitorTest, JudgementsThatArriveAfterASwitchOrTheMonitorsEndAreDropped) {
  monitor.start();
  scheduler.runAll();
  // Judged on the accessibility thread while the user already switched to the browser.
  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  // Calls the fake directly and not activate(), so the editor's judgement is still queued when the
  // browser comes to the front. Running the scheduler in between would let it finish before the
  // switch and test nothing.
  frontmost.activate(browser);
  scheduler.runAll();
  EXPECT_EQ(monitor.observation, std::nullopt);
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{browserPID}) << "the editor's observer is gone";

  {
    // A second monitor on the same fakes, destroyed at the end of this block while a judgement for
    // it is still queued.
    PasteTargetMonitor gone(ax, frontmost, clock);
    gone.start();
    scheduler.runAll();
    ax.notify(browserPID, field, Notification::focusedUIElementChanged);
  }
  // Runs the judgement left over from the block, which must not reach the destroyed monitor.
  scheduler.runAll();
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{browserPID}) << "only this monitor's observer is left";
}

}  // namespace
}  // namespace wendril
