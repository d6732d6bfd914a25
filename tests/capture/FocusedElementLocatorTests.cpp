/*
 * Checks how the focused element of the frontmost application is judged as a place to paste, first
 * on plain snapshots and then through a fake accessibility tree. The snapshot tests call the
 * static rule and search directly, with no clock or scheduler. The fixture tests build an
 * application and a window, mark an element as focused, send a request and run the fake scheduler
 * until the callback has fired. The monitor's last observation is state shared between decisions:
 * it can settle a decision that finds no focus, and a decision for a paste target writes it. Tests
 * that loop over cases therefore put the tree and the observation back before each decision.
 */
#include <gtest/gtest.h>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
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

// The process and window every fixture test treats as frontmost. Other window numbers below, such
// as 8 and 99, stand for a window that is not this one.
constexpr qint32 editorPID = 42;
constexpr quint32 editorWindow = 7;

// One row of the rule table: focusedContext is handed to the rule beside the snapshot, because an
// element's own attributes do not say whether the focus lies on or above it.
struct RuleCase {
  const char* name;
  AccessibilitySnapshot snapshot;
  bool focusedContext;
  bool expected;
};

// An empty optional means the attribute could not be read, which the rule treats differently from
// a plain false. The focus flag and the children stay at their defaults, so tests that need them
// set them afterwards.
AccessibilitySnapshot snapshotOf(std::optional<QString> role, std::optional<bool> enabled, std::optional<bool> editable,
                                 bool selectedRange, bool settable) {
  AccessibilitySnapshot s;
  s.role = std::move(role);
  s.isEnabled = enabled;
  s.isEditable = editable;
  s.hasSelectedTextRange = selectedRange;
  s.valueIsSettable = settable;
  return s;
}

TEST(PasteTargetRule, DecidesFromRoleStateAndContext) {
  // In a focused context a settable value, an editable flag or a text role is enough by itself,
  // but a disabled element is refused even when it has all of them. An unreadable enabled state
  // does not refuse. Without a focused context the selected range and the settable value must both
  // be there: each of the last two rows has only one of them and fails, although the role is a
  // text field.
  const std::vector<RuleCase> cases = {
      {"settable value, focused", snapshotOf("AXGroup", std::nullopt, std::nullopt, false, true), true, true},
      {"disabled static text with settable value", snapshotOf("AXStaticText", false, std::nullopt, true, true), true,
       false},
      {"disabled text field", snapshotOf("AXTextField", false, true, true, true), true, false},
      {"editable, focused", snapshotOf("AXGroup", true, true, false, false), true, true},
      {"text field role alone, focused", snapshotOf("AXTextField", std::nullopt, std::nullopt, false, false), true,
       true},
      {"text area role alone, focused", snapshotOf("AXTextArea", std::nullopt, false, false, false), true, true},
      {"combo box without settable value", snapshotOf("AXComboBox", true, std::nullopt, false, false), true, true},
      {"button, editable unreadable", snapshotOf("AXButton", true, std::nullopt, false, false), true, false},
      {"no role at all", snapshotOf(std::nullopt, std::nullopt, std::nullopt, false, false), true, false},
      {"unfocused: range and settable", snapshotOf("AXGroup", std::nullopt, std::nullopt, true, true), false, true},
      {"unfocused: settable only", snapshotOf("AXTextField", true, true, false, true), false, false},
      {"unfocused: range only", snapshotOf("AXTextField", true, true, true, false), false, false},
  };
  // The row's name goes into the failure message, since the compared values are only true and
  // false.
  for (const RuleCase& c : cases) {
    EXPECT_EQ(AccessibilitySnapshot::isPasteTarget(c.snapshot, c.focusedContext), c.expected) << c.name;
  }
}

TEST(PasteTargetSearch, ReachesFocusedDescendantsWithinTheDepth) {
  // A chain of groups 13 levels deep with a text field at the bottom, below a focused root.
  AccessibilitySnapshot field = snapshotOf("AXTextField", true, std::nullopt, false, false);
  AccessibilitySnapshot chain = field;
  // Each pass copies the chain built so far into a new group and then makes that group the chain.
  // After 12 passes the field lies 12 steps below the outermost group, so a depth of 12 just
  // reaches it and 11 stops one step short.
  for (int level = 0; level < 12; ++level) {
    AccessibilitySnapshot group = snapshotOf("AXGroup", true, false, false, false);
    group.children.push_back(chain);
    chain = group;
  }
  chain.isFocused = true;
  EXPECT_TRUE(FocusedElementLocator::searchPasteTarget(chain, 12, false));
  EXPECT_FALSE(FocusedElementLocator::searchPasteTarget(chain, 11, false));
  // A negative depth refuses even the element the search starts from, although this field in a
  // focused context would pass the rule.
  EXPECT_FALSE(FocusedElementLocator::searchPasteTarget(field, -1, true));

  // Outside a focused context a bare text field is no target; a focused ancestor makes it one.
  AccessibilitySnapshot parent = snapshotOf("AXGroup", true, false, false, false);
  parent.children.push_back(field);
  EXPECT_FALSE(FocusedElementLocator::searchPasteTarget(parent, 12, false));
  EXPECT_TRUE(FocusedElementLocator::searchPasteTarget(parent, 12, true));
  // The parent holds a copy of the field, so the flag has to be set on that copy; changing the
  // local variable would leave the tree as it was. This time the focus is on the field itself and
  // not handed in by the caller.
  parent.children.front().isFocused = true;
  EXPECT_TRUE(FocusedElementLocator::searchPasteTarget(parent, 12, false));
}

// Fakes for one editor with one window. Accessibility jobs and time limits run on the same fake
// scheduler, so a test decides when an answer may arrive.
class FocusedElementLocatorTest : public ::testing::Test {
 protected:
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

  // The application names its focused window but no focused element, so a test that never calls
  // focus() starts with an application that reports no focus.
  void SetUp() override {
    ax.scheduler = &scheduler;
    frontmost.application = RunningApplication{editorPID, QStringLiteral("org.example.Editor")};
    frontmost.windows[editorPID] = FrontWindow{editorWindow, QRect(100, 50, 800, 600)};
    app = makeElement("app", QStringLiteral("AXApplication"));
    window = makeElement("window", QStringLiteral("AXWindow"));
    app->focusedWindow = window;
    ax.applications[editorPID] = app;
  }

  // Marks the focus in both places it can be found: the application's own pointer and the flag a
  // walk of the window looks for. It appends to the window, so a loop must clear the children
  // first or elements of earlier rounds stay in the tree.
  FakeElementPtr focus(FakeElementPtr element) {
    element->focused = true;
    app->focusedUIElement = element;
    return addChild(window, element);
  }

  // Gives a new locator on each call; what lasts from one decision to the next sits in the monitor
  // and the fakes. The logger captures the fixture, not the locator, so it stays valid when the
  // locator is returned or destroyed.
  FocusedElementLocator locator() {
    FocusedElementLocator made(ax, frontmost, &monitor, clock);
    made.setDebugLogger([this](DebugLogCategory, const QString& line) { logged.push_back(line); });
    return made;
  }

  // The answer of the accessibility thread, which runs on the fake scheduler here.
  FocusedElementLocator::PasteTargetAnswer decide() {
    std::optional<FocusedElementLocator::PasteTargetAnswer> answer;
    // The temporary locator is gone at the end of this statement, before the scheduler runs. The
    // pending request must therefore be able to finish without the object that started it.
    locator().canPasteIntoFocusedElement(requester, [&](FocusedElementLocator::PasteTargetAnswer a) { answer = a; });
    EXPECT_FALSE(answer) << "answers later, never inside the call";
    scheduler.runAll();
    EXPECT_TRUE(answer) << "always answers";
    // A function that returns a value cannot use ASSERT, so a missing answer is reported above and
    // a default one is returned instead of reading an empty optional.
    return answer.value_or(FocusedElementLocator::PasteTargetAnswer{});
  }

  std::optional<PasteSession> session(const QDateTime& at) {
    // The outer optional tells whether the callback ran, the inner one whether there was a session
    // to record. With one optional, a callback that brings no session would look like a callback
    // that never came.
    std::optional<std::optional<PasteSession>> answer;
    locator().makePasteSession(QStringLiteral("hello"), at, requester,
                               [&](std::optional<PasteSession> s) { answer = std::move(s); });
    scheduler.runAll();
    EXPECT_TRUE(answer) << "always answers";
    return answer.value_or(std::nullopt);
  }

  test::FakeScheduler scheduler;
  test::FakeAccessibility ax;
  test::FakeFrontmostApplication frontmost;
  test::ManualClock clock;
  // Built from the three fakes above, so it has to be declared after them; members are destroyed
  // in reverse order, which also makes it go before they do.
  PasteTargetMonitor monitor{ax, frontmost, clock};
  // Stands for whoever waits for the answer. A test that resets it plays a caller that has gone
  // away.
  std::shared_ptr<bool> requester = std::make_shared<bool>(true);
  FakeElementPtr app;
  FakeElementPtr window;
  std::vector<QString> logged;
};

TEST_F(FocusedElementLocatorTest, DecisionFollowsTheFocusedElementAndRecordsTargets) {
  // The element comes from a function, so each round gets a newly made one; terminal is the flag
  // expected in the answer next to the verdict.
  struct Case {
    const char* name;
    std::function<FakeElementPtr()> make;
    Verdict expected;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {"text field with settable value",
       [] {
         auto e = makeElement("field", QStringLiteral("AXTextField"));
         e->valueSettable = true;
         return e;
       },
       Verdict::pasteTarget, false},
      {"disabled static text with settable value",
       [] {
         auto e = makeElement("label", QStringLiteral("AXStaticText"));
         e->enabled = false;
         e->valueSettable = true;
         return e;
       },
       Verdict::notPasteTarget, false},
      {"disabled text field",
       [] {
         auto e = makeElement("field", QStringLiteral("AXTextField"));
         e->enabled = false;
         return e;
       },
       Verdict::notPasteTarget, false},
      {"combo box without settable value", [] { return makeElement("combo", QStringLiteral("AXComboBox")); },
       Verdict::pasteTarget, false},
      {"button", [] { return makeElement("button", QStringLiteral("AXButton")); }, Verdict::notPasteTarget, false},
      {"terminal screen",
       [] {
         auto e = makeElement("terminal", QStringLiteral("AXTextArea"));
         e->terminal = true;
         return e;
       },
       Verdict::pasteTarget, true},
  };
  monitor.start();
  for (const Case& c : cases) {
    window->children.clear();
    focus(c.make());
    // Differs from a recorded target in both window and status: 99 against 7, and not editable
    // against editable. A write by the decision, or the lack of one, is then visible in the
    // comparison.
    const PasteTargetObservation earlier{editorPID, 99, Status::nonEditable};
    monitor.observation = earlier;
    EXPECT_EQ(decide(), (FocusedElementLocator::PasteTargetAnswer{c.expected, c.terminal})) << c.name;
    if (c.expected == Verdict::pasteTarget) {
      EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::editable})) << c.name;
    } else {
      EXPECT_EQ(monitor.observation, earlier) << c.name << ": a refusal leaves the observation alone";
    }
  }
}

TEST_F(FocusedElementLocatorTest, NoGrantNoFrontmostApplicationOrNoAnswerInTimeTellNothing) {
  auto field = makeElement("field", QStringLiteral("AXTextField"));
  field->valueSettable = true;
  focus(field);
  ax.serviceEnabled = false;
  EXPECT_EQ(decide().verdict, Verdict::undescribed);
  // Deciding without the grant must stop before the first read, and the same count is checked
  // again when no application is frontmost.
  EXPECT_EQ(ax.reads, 0) << "nothing is read without the grant";

  ax.serviceEnabled = true;
  frontmost.application.reset();
  EXPECT_EQ(decide().verdict, Verdict::undescribed);
  EXPECT_EQ(ax.reads, 0);

  // An application that hangs the accessibility thread: the answer comes at the time limit.
  frontmost.application = RunningApplication{editorPID, QStringLiteral("org.example.Editor")};
  ax.holdJobs = true;
  std::vector<FocusedElementLocator::PasteTargetAnswer> answers;
  // Kept in a variable because the time limit is set on this one locator; another call to
  // locator() would give one with the default limit.
  FocusedElementLocator slow = locator();
  slow.timeLimit = 0.75;
  slow.canPasteIntoFocusedElement(requester, [&](FocusedElementLocator::PasteTargetAnswer a) { answers.push_back(a); });
  // At 0.74 of the 0.75 limit nothing may have arrived yet; the next 0.01 reaches the limit and
  // brings exactly one answer.
  scheduler.advance(0.74);
  EXPECT_TRUE(answers.empty());
  scheduler.advance(0.01);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].verdict, Verdict::undescribed);
  EXPECT_TRUE(answers[0].noAnswer);
  // The log is not cleared in this test, so one line also means that the two earlier decisions,
  // without a grant and without a frontmost application, logged nothing.
  EXPECT_EQ(logged.size(), 1u) << "the log says why";
  ax.releaseJobs();
  scheduler.runAll();
  EXPECT_EQ(answers.size(), 1u) << "the late job is dropped";
  EXPECT_EQ(ax.reads, 0) << "and never read the tree";

  // Nobody waits any more: neither the job nor the answer runs.
  bool answered = false;
  locator().canPasteIntoFocusedElement(requester, [&](FocusedElementLocator::PasteTargetAnswer) { answered = true; });
  // The reset comes after the request and before the scheduler runs, so the request is already
  // queued when its caller disappears.
  requester.reset();
  scheduler.runAll();
  EXPECT_FALSE(answered);
  EXPECT_EQ(ax.reads, 0);
}

TEST_F(FocusedElementLocatorTest, WithoutFocusedElementTheLastObservationOfTheSameWindowDecides) {
  struct Case {
    const char* name;
    std::optional<PasteTargetObservation> observation;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {"editable in the same window", PasteTargetObservation{editorPID, editorWindow, Status::editable},
       Verdict::pasteTarget},
      {"editable in another window", PasteTargetObservation{editorPID, 8, Status::editable}, Verdict::undescribed},
      {"editable without a window", PasteTargetObservation{editorPID, std::nullopt, Status::editable},
       Verdict::undescribed},
      // A walk that finds no focus says nothing of it: an older "not editable" does not hold the keystroke.
      {"not editable", PasteTargetObservation{editorPID, editorWindow, Status::nonEditable}, Verdict::undescribed},
      {"nothing observed", std::nullopt, Verdict::undescribed},
  };
  for (const Case& c : cases) {
    // The monitor observes the editor already, so the decision does not clear it.
    monitor.start();
    // Set in each round, because a decision for a paste target writes an observation of its own
    // and would carry over into the next case.
    monitor.observation = c.observation;
    EXPECT_EQ(decide().verdict, c.expected) << c.name;
  }

  // The window must match even when it is absent: no window seen then and none now count as the
  // same, while the table's observation without a window did not match window 7.
  frontmost.windows.erase(editorPID);
  monitor.observation = PasteTargetObservation{editorPID, std::nullopt, Status::editable};
  EXPECT_EQ(decide().verdict, Verdict::pasteTarget) << "no window then and now";
}

// A password field takes the paste, and says so: the words for it are offered marked.
TEST_F(FocusedElementLocatorTest, APasswordFieldIsAPasteTargetThatSaysItIsSecure) {
  for (const bool secure : {false, true}) {
    auto field = makeElement("field", QStringLiteral("AXTextField"));
    field->valueSettable = true;
    field->secure = secure;
    window->children.clear();
    focus(field);
    const FocusedElementLocator::PasteTargetAnswer answer = decide();
    EXPECT_EQ(answer.verdict, Verdict::pasteTarget);
    EXPECT_EQ(answer.isSecure, secure);
    std::optional<TextPaster::Decision> decision;
    // Asks once more through the paster. A secure field changes only the secret mark of its
    // decision; the paste goes ahead in both rounds.
    TextPaster::decidePaste(locator(), requester, [&](TextPaster::Decision d) { decision = d; });
    scheduler.runAll();
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->paste);
    EXPECT_EQ(decision->secret, secure);
  }
}

// A busy application answers no read in time. Silence is not an answer: only an application that
// answered says that its focus takes no paste; otherwise the keystroke goes out, and the busy
// window reads it once it wakes.
TEST_F(FocusedElementLocatorTest, OnlyAnApplicationThatAnswersSaysItsFocusTakesNoPaste) {
  using Keystroke = KeyboardSynthesizer::PasteKeystroke;
  auto field = [] {
    auto e = makeElement("field", QStringLiteral("AXTextField"));
    e->valueSettable = true;
    return e;
  };
  // Takes an element that is already built and makes its reads time out, so the same field or
  // terminal can be tried both answering and silent.
  auto silent = [&](FakeElementPtr e) {
    e->timesOut = true;
    return e;
  };
  auto button = [] { return makeElement("button", QStringLiteral("AXButton")); };
  auto terminal = [] {
    auto e = makeElement("terminal", QStringLiteral("AXTextArea"));
    e->terminal = true;
    return e;
  };
  // One state of the application and what must follow from it, both in the locator's answer and in
  // the paster's decision. The rows leave the decision's fieldUnknown out; the loop derives it
  // from noAnswer.
  struct Case {
    const char* name;
    std::function<FakeElementPtr()> focused;  // none: no element reports the focus
    bool applicationSilent;                   // the application answers nothing at all
    std::optional<Status> observed;           // last seen in the same window
    QString windowClass;
    Verdict verdict;
    bool noAnswer;
    TextPaster::Decision decision;
  };
  const QString editor = QStringLiteral("org.example.Editor");
  // Silence alone never refuses the paste. An earlier editable observation of the same window
  // settles a silent application as a paste target, so that row has noAnswer false and expects no
  // log line. An earlier "not editable" refuses nothing, and a button that answers is refused even
  // if a field was seen before.
  const std::vector<Case> cases = {
      {"a field whose attributes time out",
       [&] { return silent(field()); },
       false,
       std::nullopt,
       editor,
       Verdict::undescribed,
       true,
       {true, Keystroke::controlV, editorPID}},
      {"a field whose attributes time out, last seen on a button",
       [&] { return silent(field()); },
       false,
       Status::nonEditable,
       editor,
       Verdict::undescribed,
       true,
       {true, Keystroke::controlV, editorPID}},
      {"a button that answers",
       button,
       false,
       std::nullopt,
       editor,
       Verdict::notPasteTarget,
       false,
       {false, Keystroke::controlV, editorPID}},
      {"a button that answers, last seen on a field",
       button,
       false,
       Status::editable,
       editor,
       Verdict::notPasteTarget,
       false,
       {false, Keystroke::controlV, editorPID}},
      {"a silent application, last seen on a button",
       nullptr,
       true,
       Status::nonEditable,
       editor,
       Verdict::undescribed,
       true,
       {true, Keystroke::controlV, editorPID}},
      {"a silent application, last seen on a field",
       nullptr,
       true,
       Status::editable,
       editor,
       Verdict::pasteTarget,
       false,
       {true, Keystroke::controlV, editorPID}},
      // No focused element found is no "no": the focus may sit where the walk does not see it.
      {"an application that answers without a focus, last seen on a button",
       nullptr,
       false,
       Status::nonEditable,
       editor,
       Verdict::undescribed,
       false,
       {true, Keystroke::controlV, editorPID}},
      // The keystroke then goes by the window's class, as for an application off the bus.
      {"a terminal whose attributes time out, in xterm's class",
       [&] { return silent(terminal()); },
       false,
       std::nullopt,
       QStringLiteral("XTerm"),
       Verdict::undescribed,
       true,
       {true, Keystroke::shiftInsert, editorPID}},
      {"a terminal whose attributes time out, in another class",
       [&] { return silent(terminal()); },
       false,
       std::nullopt,
       QStringLiteral("Some-app"),
       Verdict::undescribed,
       true,
       {true, Keystroke::controlV, editorPID}},
  };
  monitor.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frontmost.application = RunningApplication{editorPID, c.windowClass};
    window->children.clear();
    // Rows without an element skip focus(), so without this reset they would keep the focus of the
    // row before.
    app->focusedUIElement.reset();
    if (c.focused) focus(c.focused());
    app->timesOut = c.applicationSilent;
    // Called before each of the two requests: the first decision may record the window as
    // editable, and the paster must start from the same observation as the locator did.
    const auto observe = [&] {
      monitor.observation.reset();
      if (c.observed) monitor.observation = PasteTargetObservation{editorPID, editorWindow, *c.observed};
    };
    observe();
    logged.clear();
    const FocusedElementLocator::PasteTargetAnswer answer = decide();
    EXPECT_EQ(answer.verdict, c.verdict);
    EXPECT_EQ(answer.noAnswer, c.noAnswer);
    EXPECT_FALSE(answer.isTerminal) << "a terminal is known only from an answer";
    // An ASSERT, because the first log line is read right after it and does not exist if the count
    // is wrong.
    ASSERT_EQ(logged.size(), c.noAnswer ? 1u : 0u);
    if (c.noAnswer) {
      EXPECT_EQ(logged[0], QStringLiteral("Accessibility did not answer in time about the focused element of %1; "
                                          "the paste keystroke is sent anyway.")
                               .arg(c.windowClass));
    }

    observe();
    std::optional<TextPaster::Decision> decision;
    TextPaster::decidePaste(locator(), requester, [&](TextPaster::Decision d) { decision = d; });
    scheduler.runAll();
    // A program that did not answer leaves its field unknown: the paster asks again at its turn.
    TextPaster::Decision expected = c.decision;
    expected.fieldUnknown = c.noAnswer;
    EXPECT_EQ(decision, expected);
  }
}

TEST_F(FocusedElementLocatorTest, FocusedElementFallsBackToTheFocusedWindowsSubtree) {
  auto focusedElement = [&](qint32 processID) {
    return FocusedElementLocator::focusedElement(ax, processID, clock, 0.5);
  };
  // Pre-order: the first focused element wins, 40 levels below the window at most.
  auto group = addChild(window, makeElement("group"));
  auto first = addChild(group, makeElement("first"));
  auto second = addChild(window, makeElement("second"));
  first->focused = true;
  second->focused = true;
  // The first element lies two levels below the window and the second only one, so a walk that
  // went level by level would return the second.
  EXPECT_EQ(focusedElement(editorPID), first);

  window->children.clear();
  FakeElementPtr deepest = window;
  // The last pass adds an element 41 levels below the window, one more than the walk goes. Its
  // parent sits at exactly 40 and is found once it has the focus.
  for (int level = 1; level <= 41; ++level) deepest = addChild(deepest, makeElement(QString::number(level)));
  deepest->focused = true;
  EXPECT_EQ(focusedElement(editorPID), nullptr) << "41 levels down is too deep";
  deepest->focused.reset();
  const FakeElementPtr parentOfDeepest = deepest->parent.lock();
  parentOfDeepest->focused = true;
  EXPECT_EQ(focusedElement(editorPID), parentOfDeepest);

  // The focused element is still in the tree, but without a focused window the walk has nowhere to
  // start.
  app->focusedWindow.reset();
  EXPECT_EQ(focusedElement(editorPID), nullptr);
  EXPECT_EQ(focusedElement(7777), nullptr) << "unknown process";
}

// GTK4 draws its text view 14 levels below the window. It is found whether the application names
// it as its focus (from a focus event) or only a walk of the window finds it; a window last seen
// on something that takes no text, then focused on the text view, gets the keystroke.
TEST_F(FocusedElementLocatorTest, AFieldDeepBelowItsWindowIsFoundWithAndWithoutAFocusEvent) {
  FakeElementPtr deepest = window;
  // Adds 13 levels, so the text view put under the last of them is the 14th.
  for (int level = 1; level < 14; ++level) deepest = addChild(deepest, makeElement(QString::number(level)));
  auto view = makeElement("text view", QStringLiteral("AXTextArea"));
  view->editable = true;
  auto button = addChild(window, makeElement("button", QStringLiteral("AXButton")));
  monitor.start();
  // Lets the work queued by the monitor's start finish before the first focus event is sent.
  scheduler.runAll();
  // The focus was on the button first, and said so.
  button->focused = true;
  app->focusedUIElement = button;
  ax.notify(editorPID, button, AccessibilityNotification::focusedUIElementChanged);
  scheduler.runAll();
  ASSERT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::nonEditable}));
  EXPECT_EQ(decide().verdict, Verdict::notPasteTarget);

  for (const bool focusEvent : {false, true}) {
    SCOPED_TRACE(focusEvent ? "with a focus event" : "without one");
    button->focused = false;
    // The view is added again in each round; without clearing, the second round would list it
    // twice.
    deepest->children.clear();
    addChild(deepest, view);
    view->focused = true;
    // Removes the application's own pointer, so in the round without an event only the walk of the
    // window can lead to the view.
    app->focusedUIElement.reset();
    if (focusEvent) {
      app->focusedUIElement = view;
      ax.notify(editorPID, view, AccessibilityNotification::focusedUIElementChanged);
      scheduler.runAll();
    }
    EXPECT_EQ(decide().verdict, Verdict::pasteTarget);
    // In the round without an event nothing has told the monitor about the view, so the decision
    // itself must have replaced the older "not editable".
    EXPECT_EQ(monitor.observation, (PasteTargetObservation{editorPID, editorWindow, Status::editable}));
    std::optional<TextPaster::Decision> decision;
    TextPaster::decidePaste(locator(), requester, [&](TextPaster::Decision d) { decision = d; });
    scheduler.runAll();
    ASSERT_TRUE(decision);
    EXPECT_TRUE(decision->paste) << "the keystroke goes";
    // Seen "not editable" again, then focused on the view: the newer event holds.
    monitor.observation = PasteTargetObservation{editorPID, editorWindow, Status::nonEditable};
  }
}

TEST_F(FocusedElementLocatorTest, SlowTreeWalkStopsAtTheTimeLimit) {
  for (int i = 0; i < 2000; ++i) addChild(window, makeElement(QString::number(i)));
  // Every read costs 0.01 on the clock, so a limit of 0.5 is used up after about 50 reads. The
  // bound of 100 below leaves room for that, yet is far from the 2000 children.
  ax.onRead = [this] { clock.advance(0.01); };
  bool gaveUp = false;
  EXPECT_EQ(FocusedElementLocator::focusedElement(ax, editorPID, clock, 0.5, &gaveUp), nullptr);
  EXPECT_LT(ax.reads, 100) << "the walk gave up instead of reading every element";
  EXPECT_TRUE(gaveUp);

  // A walk that gave up has not seen where the focus is: the decision does not call it "no paste
  // target", whatever was seen before.
  monitor.start();
  scheduler.runAll();
  // The reads are still slow here, so the walk inside the decision runs out of time too.
  monitor.observation = PasteTargetObservation{editorPID, editorWindow, Status::nonEditable};
  const FocusedElementLocator::PasteTargetAnswer answer = decide();
  EXPECT_EQ(answer.verdict, Verdict::undescribed);
  EXPECT_TRUE(answer.noAnswer);

  window->children.resize(3);
  ax.onRead = nullptr;
  // Starts as true so that the check below proves a complete walk writes false, and does not
  // merely leave the flag alone.
  gaveUp = true;
  EXPECT_EQ(FocusedElementLocator::focusedElement(ax, editorPID, clock, 0.5, &gaveUp), nullptr);
  EXPECT_FALSE(gaveUp) << "a walk of the whole window";
  // It found no focus: that says nothing, and an older "not editable" does not hold the keystroke.
  EXPECT_EQ(decide().verdict, Verdict::undescribed);
}

TEST_F(FocusedElementLocatorTest, ElementTextLooksUpAtMostEightAncestors) {
  auto elementText = [&](const AXElement& element) { return FocusedElementLocator::elementText(ax, element); };
  auto parent = addChild(window, makeElement("parent"));
  auto field = addChild(parent, makeElement("field", QStringLiteral("AXTextField")));
  // An empty value does not end the search: it goes on to the parent, whose text comes back
  // without the white space around it.
  field->value = QString();
  parent->value = QStringLiteral("  abc \n");
  EXPECT_EQ(elementText(field), QStringLiteral("abc"));

  parent->value = QStringLiteral(" \n\t ");
  EXPECT_EQ(elementText(field), std::nullopt) << "white space only is no text";

  // Text 8 levels above is found; 9 levels above is never looked at.
  FakeElementPtr top = makeElement("top");
  FakeElementPtr bottom = top;
  // Puts the bottom 9 levels below the top. The top's first child is then 8 levels above the
  // bottom, the farthest ancestor whose text still counts.
  for (int level = 0; level < 9; ++level) bottom = addChild(bottom, makeElement(QString::number(level)));
  top->value = QStringLiteral("far away");
  EXPECT_EQ(elementText(bottom), std::nullopt);
  top->children.front()->value = QStringLiteral("close enough");
  EXPECT_EQ(elementText(bottom), QStringLiteral("close enough"));
}

TEST_F(FocusedElementLocatorTest, PasteSessionRecordsApplicationWindowAndField) {
  auto field = makeElement("field", QStringLiteral("AXTextField"));
  field->value = QStringLiteral(" hello world ");
  field->frame = QRect(120, 80, 300, 24);
  focus(field);
  const QDateTime at = clock.now();
  // The field's text is trimmed, while the words being pasted are recorded as given.
  EXPECT_EQ(session(at), (PasteSession{QStringLiteral("hello"), at, QStringLiteral("org.example.Editor"), editorWindow,
                                       QRect(100, 50, 800, 600), QRect(120, 80, 300, 24), QStringLiteral("hello world"),
                                       editorPID}));

  // A password field's text stays in it, and so does what holds it.
  field->secure = true;
  // Gives an ancestor some text, so an empty result shows that the search does not climb past a
  // password field either.
  window->value = QStringLiteral("the window's text");
  const auto password = session(at);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->focusedElementFrame, QRect(120, 80, 300, 24));
  EXPECT_EQ(password->focusedElementText, std::nullopt);

  // Both have to go: the field still carries its focus flag, and a walk from the focused window
  // would find it again.
  app->focusedUIElement.reset();
  app->focusedWindow.reset();
  const auto withoutField = session(at);
  ASSERT_TRUE(withoutField);
  EXPECT_EQ(withoutField->focusedElementFrame, std::nullopt);
  EXPECT_EQ(withoutField->focusedElementText, std::nullopt);

  // A field that does not answer in time: the record goes without it.
  focus(field);
  field->secure = false;
  // The field's job cannot run, so the answer has to come from the time limit. The window number
  // is still recorded, because it comes from the frontmost application and not from accessibility.
  ax.holdJobs = true;
  const auto late = session(at);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->frontmostWindowID, editorWindow);
  EXPECT_EQ(late->focusedElementText, std::nullopt);
  // Runs the held job now, so nothing is left over for the next request.
  ax.releaseJobs();
  scheduler.runAll();

  frontmost.application.reset();
  // With no application to name there is no record, but the callback still has to come: session()
  // checks that separately.
  EXPECT_EQ(session(at), std::nullopt);
}

}  // namespace
}  // namespace wendril
