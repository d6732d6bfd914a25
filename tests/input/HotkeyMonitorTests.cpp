/*
 * Sends key events through a fake tap into HotkeyMonitor and checks the callbacks it fires, the
 * lines it logs and the chord-key state it reports. In the fixture each unit of work runs at once,
 * and callbacks and log lines collect in two lists guarded by one mutex. takeCalls and takeLog
 * empty those lists, so a check sees what happened since the previous take. The queue tests at the
 * end build their own monitors: one uses the default queue, the other holds the work back until
 * the monitor is gone.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <future>
#include <mutex>

#include "QtPrinters.h"
#include "core/MainThread.h"
#include "input/HotkeyMonitor.h"
#include "support/FakeKeyEventTap.h"

namespace wendril {
namespace {

// The log lines call 54 Right Super and 61 Right Alt.
constexpr std::uint16_t rightCommand = 54, leftCommand = 55, capsLock = 57, rightOption = 61;
// H, O and Space belong to default chords and A to none. Its code 0 is a real key, not a missing
// one.
constexpr std::uint16_t keyH = 4, keyO = 31, keyA = 0, space = 49;

ChordBindings defaultBindings() {
  ChordBindings bindings;
  for (ChordAction action : allChordActions()) bindings.emplace(action, defaultChord(action));
  return bindings;
}

// A monitor on a fake tap whose events are interpreted at once, on the test's thread.
class HotkeyMonitorTest : public ::testing::Test {
 protected:
  // Builds the monitor without starting it, so a test can swap callbacks, bindings or the tap's
  // behaviour first.
  void SetUp() override { makeMonitor(defaultBindings()); }

  // Members are destroyed in reverse order, so the lists and the mutex would go before the
  // monitor. Stopping here lets its last log lines and callbacks arrive while they still exist.
  void TearDown() override {
    if (monitor) monitor->stop();
  }

  void makeMonitor(const ChordBindings& bindings) {
    // The old monitor has to let go of the shared tap first, because the assignment below builds
    // the new monitor before it destroys the old one.
    if (monitor) monitor->stop();
    // Since a unit runs inside the call that hands it over, its callbacks and log lines are
    // recorded by the time press returns, and the tests need no waiting.
    monitor = std::make_unique<HotkeyMonitor>(tap, bindings, [](HotkeyMonitor::UnitOfWork unit) { unit(); });
    monitor->debugLogger = [this](DebugLogCategory category, const QString& line) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(category, DebugLogCategory::hotkey);
      logLines.append(line);
    };
    // Makes a callback that appends its name to calls. It keeps the bare pointer, so the name must
    // outlive the monitor, as the string literals below do.
    const auto record = [this](const char* name) {
      return [this, name] {
        std::lock_guard lock(mutex);
        calls.append(QString::fromLatin1(name));
      };
    };
    monitor->onPushToTalkStart = record("pushToTalkStart");
    monitor->onPushToTalkStop = record("pushToTalkStop");
    monitor->onToggleToTalkStart = record("toggleToTalkStart");
    monitor->onToggleToTalkStop = record("toggleToTalkStop");
    monitor->onRecordingStart = record("recordingStart");
    monitor->onRecordingStop = record("recordingStop");
    monitor->onRecordingRestart = record("recordingRestart");
    monitor->onFennowChatStart = record("chatStart");
    monitor->onFennowChatStop = record("chatStop");
    monitor->onCopyHistoryOpen = record("copyHistoryOpen");
  }

  // Returns the recorded names and leaves an empty list, both under the lock, so no call is lost
  // or seen twice.
  QStringList takeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  QStringList takeLog() {
    std::lock_guard lock(mutex);
    return std::exchange(logLines, {});
  }
  // Sends one event per key in the order given. The order matters because the sets on the way can
  // match too: Right Super, Right Alt, Space passes through push-to-talk, while Right Super,
  // Space, Right Alt does not.
  void press(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys) tap->press(key);
  }
  void release(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys) tap->release(key);
  }

  // Shared with the monitor and kept when makeMonitor builds another, so the install count and
  // held keys belong to the test, not to one monitor.
  std::shared_ptr<FakeKeyEventTap> tap = std::make_shared<FakeKeyEventTap>();
  std::unique_ptr<HotkeyMonitor> monitor;
  std::mutex mutex;
  QStringList calls;
  QStringList logLines;
};

TEST_F(HotkeyMonitorTest, StartInstallsTheTapOnTheMonitorThreadOnceAndStopRemovesIt) {
  EXPECT_TRUE(monitor->start());
  EXPECT_TRUE(tap->isInstalled());
  EXPECT_TRUE(tap->isEnabled());
  EXPECT_EQ(tap->installThreadName(), QStringLiteral("Wendril Hotkey Monitor"));
  // A second start reports success but must not install the tap again, so the count stays at 1.
  EXPECT_TRUE(monitor->start());
  EXPECT_EQ(tap->installCount(), 1);
  monitor->stop();
  EXPECT_FALSE(tap->isInstalled());
  // Stopping a stopped monitor is allowed and still logs its line, which is why that line appears
  // twice below.
  monitor->stop();
  EXPECT_EQ(takeLog(), (QStringList{"Hotkey monitor event tap started.",
                                    "Hotkey monitor start skipped because the event tap is already active.",
                                    "Hotkey monitor stopped.", "Hotkey monitor stopped."}));
  // Each start after a stop runs on a new thread.
  EXPECT_TRUE(monitor->start());
  EXPECT_EQ(tap->installCount(), 2);
}

TEST_F(HotkeyMonitorTest, AFailedStartReportsAndCanBeRetried) {
  tap->failInstall = true;
  EXPECT_FALSE(monitor->start());
  EXPECT_FALSE(tap->isInstalled());
  EXPECT_EQ(takeLog(), QStringList{"Hotkey monitor failed to start because Accessibility permission is unavailable."});
  // With no tap installed, even a full chord must reach no callback.
  press({rightCommand, rightOption});
  EXPECT_EQ(takeCalls(), QStringList());

  tap->failInstall = false;
  EXPECT_TRUE(monitor->start());
  EXPECT_EQ(takeLog(), QStringList{"Hotkey monitor event tap started."});
}

TEST_F(HotkeyMonitorTest, PushToTalkStartsAndStopsWithItsChordAndLogsEachEvent) {
  ASSERT_TRUE(monitor->start());
  takeLog();
  press({rightCommand, rightOption});
  EXPECT_EQ(takeCalls(), QStringList{"pushToTalkStart"});
  release({rightOption});
  EXPECT_EQ(takeCalls(), QStringList{"pushToTalkStop"});
  // A modifier sends flagsChanged both when it goes down and when it goes up, so the pressed list
  // is what tells the two Right Alt lines apart. That list puts Right Alt before Right Super, the
  // reverse of the order in the binding lines.
  EXPECT_EQ(takeLog(), (QStringList{
                           "Event flagsChanged(Right Super); pressed=Right Super; activeAction=none; effects=none",
                           "Event flagsChanged(Right Alt); pressed=Right Alt + Right Super; "
                           "activeAction=pushToTalk; effects=start",
                           "Event flagsChanged(Right Alt); pressed=Right Super; activeAction=none; effects=stop",
                       }));
}

TEST_F(HotkeyMonitorTest, ToggleChordOverPushToTalkUpgradesAndTheSecondPressStops) {
  ASSERT_TRUE(monitor->start());
  // Right Super and Right Alt start push-to-talk, then Space upgrades it. The upgrade arrives as
  // recordingRestart, not as toggleToTalkStart.
  press({rightCommand, rightOption, space});
  EXPECT_EQ(takeCalls(), (QStringList{"pushToTalkStart", "recordingRestart"}));
  release({space, rightOption, rightCommand});
  EXPECT_EQ(takeCalls(), QStringList());
  // The same keys pass through the push-to-talk chord again, but toggle-to-talk is active, so
  // nothing starts and Space delivers the stop.
  press({rightCommand, rightOption, space});
  EXPECT_EQ(takeCalls(), QStringList{"toggleToTalkStop"});
}

TEST_F(HotkeyMonitorTest, GeneralCallbacksStandInForMissingActionCallbacksButNotForChat) {
  monitor->onPushToTalkStart = {};
  monitor->onPushToTalkStop = {};
  monitor->onToggleToTalkStart = {};
  monitor->onToggleToTalkStop = {};
  monitor->onFennowChatStart = {};
  monitor->onFennowChatStop = {};
  ASSERT_TRUE(monitor->start());
  // Right Super stays down for the rest of the test. Adding and releasing Right Alt gives the
  // first start and stop.
  press({rightCommand, rightOption});
  release({rightOption});
  // Space before Right Alt reaches the toggle chord without passing push-to-talk, giving the
  // second start. Letting both go changes nothing, and pressing them again gives the second stop.
  press({space, rightOption});
  release({space, rightOption});
  press({rightOption, space});
  EXPECT_EQ(takeCalls(), (QStringList{"recordingStart", "recordingStop", "recordingStart", "recordingStop"}));
  release({rightOption, space});
  // This completes the chat chord, but with its own callbacks empty no general one may fire in
  // their place.
  press({keyO});
  release({keyO});
  EXPECT_EQ(takeCalls(), QStringList());
}

TEST_F(HotkeyMonitorTest, ChordKeysTypedWithoutTheirModifiersAreFilteredSilently) {
  ASSERT_TRUE(monitor->start());
  takeLog();
  // Three of these keys are in default chords, but without Right Super down none of the four may
  // reach a callback or the log.
  for (std::uint16_t key : {keyO, keyH, space, keyA}) {
    tap->press(key);
    tap->release(key);
  }
  // O held before Right Super was never seen as pressed.
  press({keyO, rightCommand});
  EXPECT_EQ(takeCalls(), QStringList());
  // O has to go up and come down again while Right Super is held before it counts towards the chat
  // chord.
  release({keyO});
  press({keyO});
  EXPECT_EQ(takeCalls(), QStringList{"chatStart"});
  release({keyO});
  EXPECT_EQ(takeCalls(), QStringList{"chatStop"});
  // Only Right Super's own lines and those of O while it was held.
  for (const QString& line : takeLog()) {
    EXPECT_TRUE(line.contains(QStringLiteral("Right Super)")) || line.contains(QStringLiteral("(O)")))
        << line.toStdString();
  }
}

// What post-paste learning asks: whether chord keys went down or up, and whether one is down.
TEST_F(HotkeyMonitorTest, ChordKeysCountEveryPressAndReleaseOfAChordsKeysOnly) {
  ASSERT_TRUE(monitor->start());
  EXPECT_EQ(monitor->chordKeys().changes, 0u);
  tap->press(keyA);
  tap->release(keyA);
  // O is a chord key, yet pressed without Right Super it does not count as a change.
  tap->press(keyO);
  tap->release(keyO);
  EXPECT_EQ(monitor->chordKeys().changes, 0u) << "typing alone touches no chord";
  EXPECT_FALSE(monitor->chordKeys().held);

  // Both presses count, and the two releases below bring the total to 4. The total keeps growing
  // and does not fall back when keys go up.
  press({rightCommand, keyO});
  EXPECT_EQ(monitor->chordKeys().changes, 2u);
  EXPECT_TRUE(monitor->chordKeys().held);
  release({keyO, rightCommand});
  EXPECT_EQ(monitor->chordKeys().changes, 4u);
  EXPECT_FALSE(monitor->chordKeys().held);
}

// What the paste keystroke asks: whether the keys down are a chord of the app's, or keep one's
// action on, rather than one key of a chord the user holds for something else.
TEST_F(HotkeyMonitorTest, ChordKeysTellAChordUnderWayFromOneOfItsKeysAlone) {
  ASSERT_TRUE(monitor->start());
  press({rightCommand});
  EXPECT_TRUE(monitor->chordKeys().held);
  EXPECT_FALSE(monitor->chordKeys().underWay) << "one key of a chord";
  press({rightOption});
  EXPECT_TRUE(monitor->chordKeys().underWay) << "the push-to-talk chord";
  release({rightOption});
  // The release ends push-to-talk within the same event, so underWay drops at once, while held
  // stays true until Right Super goes up too.
  EXPECT_FALSE(monitor->chordKeys().underWay) << "push-to-talk ended; one key is left";
  release({rightCommand});
  EXPECT_FALSE(monitor->chordKeys().held);
}

TEST_F(HotkeyMonitorTest, RepeatedKeyDownsAfterCopyHistoryOpenedFireNothing) {
  ASSERT_TRUE(monitor->start());
  press({rightCommand, keyH});
  EXPECT_EQ(takeCalls(), QStringList{"copyHistoryOpen"});
  takeLog();
  // Another key down without a key up is what a held key sends. The pressed set does not change,
  // so copy history stays the active action instead of ending and opening a second time.
  tap->press(keyH);
  tap->press(keyH);
  EXPECT_EQ(takeCalls(), QStringList());
  const QStringList lines = takeLog();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0],
            QStringLiteral("Event keyDown(H); pressed=H + Right Super; activeAction=copyHistory; effects=none"));
}

TEST_F(HotkeyMonitorTest, ALeftModifierDoesNotStandInForTheRightOne) {
  makeMonitor({{ChordAction::pushToTalk, *KeyChord::make({rightCommand})}});
  ASSERT_TRUE(monitor->start());
  takeLog();
  press({leftCommand});
  // The general command bit is set although the left key is down, so the silence checked next has
  // to come from telling the two sides apart, not from a missing flag.
  EXPECT_EQ(tap->flags() & keyflags::command, keyflags::command);
  release({leftCommand});
  EXPECT_EQ(takeCalls(), QStringList());
  EXPECT_TRUE(takeLog().isEmpty());
  // A Right Super event while Left Super is down: only the right-hand bit counts.
  tap->send(KeyEvent{KeyEventType::flagsChanged, rightCommand, keyflags::command | keyflags::leftCommandDevice});
  EXPECT_EQ(takeCalls(), QStringList());
  press({rightCommand});
  EXPECT_EQ(takeCalls(), QStringList{"pushToTalkStart"});
}

TEST_F(HotkeyMonitorTest, ACapsLockChordMatchesWhileTheLockIsOn) {
  makeMonitor({{ChordAction::copyHistory, *KeyChord::make({capsLock, keyH})}});
  ASSERT_TRUE(monitor->start());
  // H without the lock must not match, which shows that Caps Lock counts as a real part of the
  // chord.
  press({keyH});
  release({keyH});
  EXPECT_EQ(takeCalls(), QStringList());
  press({capsLock, keyH});
  EXPECT_EQ(takeCalls(), QStringList{"copyHistoryOpen"});
}

TEST_F(HotkeyMonitorTest, UpdatedBindingsAreLoggedInActionOrderWithKeysInListingOrder) {
  monitor->updateBindings(defaultBindings());
  // An empty set of bindings is valid: it logs the bare prefix, and afterwards even the full
  // toggle chord fires nothing.
  monitor->updateBindings({});
  EXPECT_EQ(takeLog(), (QStringList{"Updated bindings: copyHistory=Right Super + H, fennowChat=Right Super + O, "
                                    "pushToTalk=Right Super + Right Alt, toggleToTalk=Right Super + Right "
                                    "Alt + Space",
                                    "Updated bindings: "}));
  ASSERT_TRUE(monitor->start());
  press({rightCommand, rightOption, space});
  EXPECT_EQ(takeCalls(), QStringList());
}

TEST_F(HotkeyMonitorTest, WhileSuspendedChordEventsAreLoggedAsIgnored) {
  ASSERT_TRUE(monitor->start());
  monitor->setSuspended(true, HotkeyMonitoring::SuspendReason::shortcutRecorder);
  takeLog();
  press({rightCommand, space, keyA});
  EXPECT_EQ(takeCalls(), QStringList());
  // Three keys went down but two lines appear: A is in no chord, so ignoring it is not logged.
  EXPECT_EQ(takeLog(), (QStringList{"Ignored flagsChanged(Right Super) because shortcut capture is active.",
                                    "Ignored keyDown(Space) because shortcut capture is active."}));
  release({space, keyA});
  monitor->setSuspended(false, HotkeyMonitoring::SuspendReason::shortcutRecorder);
  EXPECT_EQ(takeLog().last(), QStringLiteral("Shortcut capture suspension changed to false."));
  // Matching starts again from the next event's keys: Right Super is still held.
  press({rightOption});
  EXPECT_EQ(takeCalls(), QStringList{"pushToTalkStart"});
}

TEST_F(HotkeyMonitorTest, APauseLiftedForOneReasonKeepsTheChordsPausedWhileTheOtherHolds) {
  using Reason = HotkeyMonitoring::SuspendReason;
  // Both orders are tried, so neither reason may simply overwrite or clear the other.
  const struct {
    const char* name;
    Reason first;
    Reason second;
  } orders[] = {
      {"the recorder ends during a hand-over", Reason::handOver, Reason::shortcutRecorder},
      {"the hand-over ends while a shortcut is recorded", Reason::shortcutRecorder, Reason::handOver},
  };
  // Presses and releases the whole chord, so no key stays down between calls, and returns what
  // fired in that round alone.
  const auto pushToTalk = [this] {
    press({rightCommand, rightOption});
    release({rightCommand, rightOption});
    return takeCalls();
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    makeMonitor(defaultBindings());
    ASSERT_TRUE(monitor->start());
    monitor->setSuspended(true, order.first);
    monitor->setSuspended(true, order.second);
    // Lifts the later pause while the earlier one still holds, so the chord below must stay
    // silent.
    monitor->setSuspended(false, order.second);
    EXPECT_EQ(pushToTalk(), QStringList());
    // The monitor started again, as after a display change, keeps a hand-over's pause.
    if (order.first == Reason::handOver) {
      // Stopping and starting must not clear the hand-over's pause. This is checked for the order
      // where the hand-over is the reason still holding.
      monitor->stop();
      ASSERT_TRUE(monitor->start());
      EXPECT_EQ(pushToTalk(), QStringList());
    }
    monitor->setSuspended(false, order.first);
    EXPECT_EQ(pushToTalk(), (QStringList{"pushToTalkStart", "pushToTalkStop"}));
  }
}

TEST_F(HotkeyMonitorTest, AKeyReleasedAfterItsModifiersLeavesTheHeldSet) {
  ASSERT_TRUE(monitor->start());
  // Copy history opens; Right Super goes up before H.
  press({rightCommand, keyH});
  // The release of H arrives with no modifier down, and it must still be processed, although a
  // lone press of H is filtered out. Otherwise H would stay in the pressed set, and Right Super
  // alone would complete copy history's chord again.
  release({rightCommand, keyH});
  EXPECT_EQ(takeCalls(), QStringList{"copyHistoryOpen"});
  EXPECT_TRUE(takeLog().last().startsWith(QStringLiteral("Event keyUp(H); pressed=none")));
  // Right Super alone must not re-form the chord from a stale H.
  press({rightCommand});
  release({rightCommand});
  // The same for chat: O still down when its stop came.
  press({rightCommand, keyO});
  release({rightCommand, keyO});
  press({rightCommand});
  // One start and one stop in all: neither press of Right Super on its own set off copy history or
  // chat.
  EXPECT_EQ(takeCalls(), (QStringList{"chatStart", "chatStop"}));
}

// One way of interrupting an activity, applied to whichever monitor the loop has just built.
struct ResetCase {
  const char* name;
  std::function<void(HotkeyMonitor&)> reset;
};

// Runs three resets against four activities, twelve rounds in all, each with a new monitor.
TEST_F(HotkeyMonitorTest, ResettingDuringAnActivityDeliversItsStop) {
  const ResetCase resets[] = {
      {"suspend", [](HotkeyMonitor& m) { m.setSuspended(true, HotkeyMonitoring::SuspendReason::shortcutRecorder); }},
      {"stop", [](HotkeyMonitor& m) { m.stop(); }},
      {"new bindings", [](HotkeyMonitor& m) { m.updateBindings(defaultBindings()); }},
  };
  const struct {
    // Keys in press order. Toggle-to-talk puts Space before Right Alt to skip push-to-talk, so its
    // first call is toggleToTalkStart and not a restart.
    std::initializer_list<std::uint16_t> chord;
    QStringList expected;
    // How the log line for the interrupted activity begins. Null for copy history, which has no
    // stop callback and must log no such line.
    const char* line;
  } activities[] = {
      {{rightCommand, rightOption}, {"pushToTalkStart", "pushToTalkStop"}, "Stopped pushToTalk because "},
      {{rightCommand, space, rightOption}, {"toggleToTalkStart", "toggleToTalkStop"}, "Stopped toggleToTalk because "},
      {{rightCommand, keyO}, {"chatStart", "chatStop"}, "Stopped fennowChat because "},
      {{rightCommand, keyH}, {"copyHistoryOpen"}, nullptr},
  };
  for (const ResetCase& reset : resets) {
    for (const auto& activity : activities) {
      makeMonitor(defaultBindings());
      ASSERT_TRUE(monitor->start());
      for (std::uint16_t key : activity.chord) tap->press(key);
      reset.reset(*monitor);
      // Brings all three resets to the same state, running and not suspended, so that the releases
      // below reach a working monitor and would show a second stop.
      monitor->setSuspended(false, HotkeyMonitoring::SuspendReason::shortcutRecorder);
      ASSERT_TRUE(monitor->start());
      // Letting go afterwards stops nothing a second time.
      for (std::uint16_t key : activity.chord) tap->release(key);
      EXPECT_EQ(takeCalls(), activity.expected) << reset.name << " " << activity.expected.first().toStdString();
      const QStringList lines = takeLog();
      const bool logged = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return activity.line && line.startsWith(QString::fromLatin1(activity.line));
      });
      // Holds in both directions: the line must appear when one is expected and must be absent
      // when the entry is null.
      EXPECT_EQ(logged, activity.line != nullptr) << reset.name;
    }
  }
}

TEST_F(HotkeyMonitorTest, ATapTheSystemTurnedOffIsTurnedBackOn) {
  monitor->ensureEventTapEnabled();  // not running: nothing to do
  ASSERT_TRUE(monitor->start());
  takeLog();
  // The tap announces this loss itself, and the monitor turns it back on while handling the
  // notice, which gives the first log line.
  tap->sendDisabledNotice(KeyEventType::tapDisabledByUserInput);
  EXPECT_TRUE(tap->isEnabled());
  // The tap is already on again, so this call finds nothing to do and logs nothing.
  monitor->ensureEventTapEnabled();
  // Turned off without a notice, so the check that follows is what has to discover it. That gives
  // the second line.
  tap->setEnabled(false);
  monitor->ensureEventTapEnabled();
  EXPECT_TRUE(tap->isEnabled());
  EXPECT_EQ(takeLog(), (QStringList{"Hotkey event tap was disabled and has been re-enabled.",
                                    "Event tap was found disabled; re-enabled."}));
}

TEST(HotkeyMonitorQueueTest, CallbacksRunInOrderOnTheEventsQueueOffTheMainThread) {
  auto tap = std::make_shared<FakeKeyEventTap>();
  // No function for running the work is passed, so this monitor uses its own queue, and callbacks
  // arrive later than press returns.
  HotkeyMonitor monitor(tap, defaultBindings());
  std::mutex mutex;
  QStringList seen;
  std::promise<void> stopped;
  monitor.onPushToTalkStart = [&] {
    std::lock_guard lock(mutex);
    seen.append(isMainThread() ? QStringLiteral("start on main") : QStringLiteral("start"));
  };
  monitor.onPushToTalkStop = [&] {
    {
      std::lock_guard lock(mutex);
      seen.append(isMainThread() ? QStringLiteral("stop on main") : QStringLiteral("stop"));
    }
    // Set after the entry is added, so the waiting test thread reads seen once both callbacks have
    // been recorded. A promise takes one value, so a second stop would throw here.
    stopped.set_value();
  };
  ASSERT_TRUE(monitor.start());
  tap->press(rightCommand);
  tap->press(rightOption);
  tap->release(rightOption);
  // The time limit turns a callback that does not come into a failure instead of a hang.
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  monitor.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (QStringList{"start", "stop"}));
}

TEST(HotkeyMonitorQueueTest, WorkQueuedForADestroyedMonitorDoesNothing) {
  auto tap = std::make_shared<FakeKeyEventTap>();
  std::vector<HotkeyMonitor::UnitOfWork> held;
  int starts = 0;
  {
    // Keeps the units instead of running them, so they can outlive the monitor declared in this
    // scope.
    HotkeyMonitor monitor(tap, defaultBindings(), [&](HotkeyMonitor::UnitOfWork unit) { held.push_back(unit); });
    monitor.onPushToTalkStart = [&] { ++starts; };
    ASSERT_TRUE(monitor.start());
    tap->press(rightCommand);
    tap->press(rightOption);
    monitor.stop();
  }
  // One unit for each of the two presses; starting and stopping add none.
  ASSERT_EQ(held.size(), 2u);
  // Run in order on a live monitor, the second unit would complete the push-to-talk chord. With
  // the monitor destroyed, both must return without calling its callback.
  for (const auto& unit : held) unit();
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace wendril
