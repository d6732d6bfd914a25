#include <gtest/gtest.h>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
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
// monitor saw.
class PasteTargetMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    editor = RunningApplication{editorPID, QStringLiteral("org.example.Editor")};
    browser = RunningApplication{browserPID, QStringLiteral("org.example.Browser")};
    frontmost.application = editor;
    frontmost.windows[editorPID] = FrontWindow{editorWindow, QRect(0, 0, 640, 480)};
    ax.applications[editorPID] = makeElement("editor", QStringLiteral("AXApplication"));
    ax.applications[browserPID] = makeElement("browser", QStringLiteral("AXApplication"));
    field = makeElement("field", QStringLiteral("AXTextField"));
    field->valueSettable = true;
    button = makeElement("button", QStringLiteral("AXButton"));
  }

  bool decide() { return FocusedElementLocator(ax, frontmost, &monitor, clock).canPasteIntoFocusedElement(); }

  test::FakeAccessibility ax;
  test::FakeFrontmostApplication frontmost;
  test::ManualClock clock;
  PasteTargetMonitor monitor{ax, frontmost, clock};
  RunningApplication editor;
  RunningApplication browser;
  FakeElementPtr field;
  FakeElementPtr button;
};

TEST_F(PasteTargetMonitorTest, StartsOnceAndFollowsTheFrontmostApplication) {
  monitor.start();
  monitor.start();
  EXPECT_TRUE(monitor.isStarted);
  EXPECT_EQ(frontmost.observers.size(), 1u);
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{editorPID});

  monitor.refresh();
  EXPECT_EQ(ax.observersCreated, 1) << "the same process again changes nothing";

  frontmost.activate(browser);
  EXPECT_EQ(monitor.observedProcessID, browserPID);
  EXPECT_EQ(ax.observedProcesses(), std::vector<qint32>{browserPID}) << "one process at a time";

  ax.notify(browserPID, field, Notification::focusedUIElementChanged);
  ASSERT_TRUE(monitor.observation);
  frontmost.activate(std::nullopt);
  EXPECT_EQ(monitor.observation, std::nullopt) << "no frontmost application clears the observation";
  EXPECT_EQ(monitor.observedProcessID, browserPID) << "but keeps the observed process";
}

TEST_F(PasteTargetMonitorTest, FocusNotificationsDecideTheFallback) {
  monitor.start();
  EXPECT_FALSE(decide()) << "nothing observed yet";

  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::editable}));
  EXPECT_TRUE(decide());

  ax.notify(editorPID, button, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::nonEditable}));
  EXPECT_FALSE(decide()) << "the focus moved to a button";

  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  ax.notify(editorPID, makeElement("window", QStringLiteral("AXWindow")), Notification::focusedWindowChanged);
  EXPECT_FALSE(decide()) << "another window took the focus";

  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  frontmost.activate(browser);
  frontmost.activate(editor);
  EXPECT_FALSE(decide()) << "after switching away and back, until a new observation";
  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  EXPECT_TRUE(decide());

  frontmost.windows[editorPID].windowID = 8;
  EXPECT_FALSE(decide()) << "observed in another window";
}

TEST_F(PasteTargetMonitorTest, FailedObserverLeavesTheDecisionToTheFocusedElement) {
  ax.failObservers = true;
  monitor.start();
  EXPECT_EQ(monitor.observedProcessID, editorPID);
  EXPECT_FALSE(decide());

  const FakeElementPtr app = ax.applications[editorPID];
  app->focusedUIElement = field;
  EXPECT_TRUE(decide());
}

TEST_F(PasteTargetMonitorTest, HeldNotificationsAreHandledInOrderOnRelease) {
  monitor.start();
  monitor.setNotificationsHeld(true);
  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  ax.notify(editorPID, button, Notification::focusedUIElementChanged);
  EXPECT_EQ(monitor.observation, std::nullopt);
  EXPECT_EQ(ax.reads, 0) << "no tree is read while held";

  monitor.setNotificationsHeld(false);
  EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::nonEditable}));

  // A notification held across a switch of application is dropped.
  monitor.setNotificationsHeld(true);
  ax.notify(editorPID, field, Notification::focusedUIElementChanged);
  frontmost.activate(browser);
  monitor.setNotificationsHeld(false);
  EXPECT_EQ(monitor.observation, std::nullopt);
}

}  // namespace
}  // namespace wendril
