// Where a paste goes: the terminals known by their window class, the menu bar's Paste item and
// the decision over accessibility.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "capture/PasteTargetMonitor.h"
#include "paste/TerminalPasteKeystroke.h"
#include "paste/TextPaster.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeKeyboardSynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::addChild;
using test::FakeElementPtr;
using test::FakePasteboard;
using test::makeElement;
using Outcome = TextPaster::Outcome;
using Decision = TextPaster::Decision;
using Keystroke = KeyboardSynthesizer::PasteKeystroke;

// The focused application's process, and the client the server names it by.
constexpr qint32 targetPID = 42;

// What the user had copied: two items, several formats, bytes that are not text.
QList<FakePasteboard::Item> originalContents() {
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
  // The explicit length of 4 matters for the second item: its bytes begin with a zero, and a
  // QByteArray built from the bare literal would stop there and hold nothing. Comparing against
  // this list later checks item order, format names and raw bytes together.
  return {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied earlier")},
                           {QStringLiteral("text/html"), QByteArray("<b>copied</b> earlier")},
                           {QStringLiteral("image/png"), png}},
      FakePasteboard::Item{{QStringLiteral("application/x-custom"), QByteArray("\x00\x01\xff\xfe", 4)}},
  };
}

// The last three rows guard against matching too much. "Xterminal-notes" shares its first letters
// with "XTerm" yet gets no keystroke, so a plain prefix test would fail here, and a missing window
// class gives no keystroke instead of a default.
TEST(TerminalPasteKeystrokeTest, KnowsTerminalsByTheirWindowClass) {
  const std::vector<std::pair<std::optional<QString>, std::optional<Keystroke>>> cases = {
      {QStringLiteral("XTerm"), Keystroke::shiftInsert},
      {QStringLiteral("UXTerm"), Keystroke::shiftInsert},
      {QStringLiteral("URxvt"), Keystroke::shiftInsert},
      {QStringLiteral("st-256color"), Keystroke::shiftInsert},
      {QStringLiteral("Gnome-terminal"), Keystroke::shiftInsert},
      {QStringLiteral("Xfce4-terminal"), Keystroke::shiftInsert},
      {QStringLiteral("Tilix"), Keystroke::shiftInsert},
      {QStringLiteral("konsole"), Keystroke::shiftInsert},
      {QStringLiteral("Alacritty"), Keystroke::shiftInsert},
      {QStringLiteral("kitty"), Keystroke::shiftInsert},
      {QStringLiteral("org.wezfurlong.wezterm"), Keystroke::shiftInsert},
      {QStringLiteral("Hyper"), Keystroke::controlShiftV},
      {QStringLiteral("Mousepad"), std::nullopt},
      {QStringLiteral("Xterminal-notes"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [windowClass, keystroke] : cases) {
    EXPECT_EQ(TerminalPasteKeystroke::forWindowClass(windowClass), keystroke)
        << windowClass.value_or("none").toStdString();
  }
}

// The menu bar of a frontmost editor whose focused element is a button.
class MenuBarPasteTest : public ::testing::Test {
 protected:
  // Builds the tree application, menu bar, title, menu, item, with two titles so that the search
  // has to get past File to reach Edit. Copy must stay the first child of the Edit menu: tests cut
  // the list back to one child to remove what they added.
  void SetUp() override {
    frontmost.application = RunningApplication{targetPID, QStringLiteral("org.example.Editor")};
    app = makeElement("app", QStringLiteral("AXApplication"));
    ax.applications[targetPID] = app;
    app->menuBar = makeElement("menu bar", QStringLiteral("AXMenuBar"));
    auto fileTitle = addChild(app->menuBar, makeElement("File", QStringLiteral("AXMenuBarItem")));
    auto fileMenu = addChild(fileTitle, makeElement("File menu", QStringLiteral("AXMenu")));
    addChild(fileMenu, item("Save", "s", 0, true));
    auto editTitle = addChild(app->menuBar, makeElement("Edit", QStringLiteral("AXMenuBarItem")));
    editMenu = addChild(editTitle, makeElement("Edit menu", QStringLiteral("AXMenu")));
    addChild(editMenu, item("Copy", "c", 0, true));
  }

  // An empty optional stands for an attribute that cannot be read, which is different from a
  // readable 0 or false. Modifiers of 0 go with the plain shortcut, and 3 is the Alt+Shift variant
  // in the table below.
  static FakeElementPtr item(const char* name, std::optional<QString> key, std::optional<int> modifiers,
                             std::optional<bool> enabled) {
    auto e = makeElement(name, QStringLiteral("AXMenuItem"));
    e->cmdChar = std::move(key);
    e->cmdModifiers = modifiers;
    e->enabled = enabled;
    return e;
  }

  bool enabled() { return TextPaster::menuBarPasteEnabled(ax, targetPID, clock); }

  test::FakeAccessibility ax;
  test::FakeFrontmostApplication frontmost;
  test::ManualClock clock;
  FakeElementPtr app;
  FakeElementPtr editMenu;
};

// An item counts by its key and modifiers, and then its enabled state is the answer. An unreadable
// state counts as enabled, while an item with modifiers 3 never answers for Paste, even when it is
// enabled and comes first.
TEST_F(MenuBarPasteTest, FindsThePasteItemAndAnswersItsState) {
  struct Case {
    const char* name;
    std::vector<FakeElementPtr> items;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"enabled Paste", {item("Paste", "v", 0, true)}, true},
      {"disabled Paste", {item("Paste", "v", 0, false)}, false},
      {"upper-case key", {item("Paste", "V", 0, true)}, true},
      {"state unreadable", {item("Paste", "v", 0, std::nullopt)}, true},
      {"modifiers unreadable", {item("Paste", "v", std::nullopt, false)}, false},
      {"only paste-and-match-style (Alt+Shift)", {item("Paste and Match Style", "v", 3, true)}, false},
      {"match style first, then a disabled Paste",
       {item("Paste and Match Style", "v", 3, true), item("Paste", "v", 0, false)},
       false},
      {"no key", {item("Paste", std::nullopt, 0, true)}, false},
  };
  for (const Case& c : cases) {
    // Drops the items of the previous row and keeps Copy. Without this an enabled Paste from an
    // earlier row would still be found and decide the later ones.
    editMenu->children.resize(1);
    for (const FakeElementPtr& e : c.items) addChild(editMenu, e);
    EXPECT_EQ(enabled(), c.expected) << c.name;
  }
}

TEST_F(MenuBarPasteTest, WalksTitlesMenusAndItemsOnly) {
  // The nested Paste is enabled and has the right key, so the only thing that can make the answer
  // false is its depth, one menu below Edit.
  auto submenuTitle = addChild(editMenu, item("Special", std::nullopt, std::nullopt, true));
  auto submenu = addChild(submenuTitle, makeElement("Special menu", QStringLiteral("AXMenu")));
  addChild(submenu, item("Paste", "v", 0, true));
  EXPECT_FALSE(enabled()) << "submenus are not entered";

  // Toolkits that hang the items right under the menu title.
  auto viewTitle = addChild(app->menuBar, makeElement("View", QStringLiteral("AXMenu")));
  // Here the item's parent sits directly under the menu bar, with no separate menu between them.
  // The Edit menu still holds no Paste of its own, so a true answer can only come from this one.
  addChild(viewTitle, item("Paste", "v", 0, true));
  EXPECT_TRUE(enabled());

  // Takes the tree away from the top in two steps: first an application without a menu bar, then
  // no application for the process at all. Both have to answer false.
  app->menuBar.reset();
  EXPECT_FALSE(enabled());
  ax.applications.erase(targetPID);
  EXPECT_FALSE(enabled());
}

// The production decision: which window, which keystroke, and whether at all.
class PasteDecisionTest : public MenuBarPasteTest {
 protected:
  // The base set-up has to run first, because it creates the application element that the window
  // is attached to.
  void SetUp() override {
    MenuBarPasteTest::SetUp();
    ax.scheduler = &scheduler;
    window = makeElement("window", QStringLiteral("AXWindow"));
    app->focusedWindow = window;
  }

  // Replaces whatever was focused before and keeps the tree consistent: the element is a child of
  // the window, carries the focused flag and is the one the application names as focused.
  void focus(const FakeElementPtr& element) {
    window->children.clear();
    addChild(window, element);
    element->focused = true;
    app->focusedUIElement = element;
  }

  // Runs one whole decision on the fake scheduler. The callback writes to a local variable, so the
  // queue is drained before returning. If no decision came, the default one is returned, so the
  // caller's comparison still runs after the failure is recorded.
  Decision decide() {
    std::optional<Decision> decision;
    TextPaster::decidePaste(locator, requester, [&](Decision d) { decision = d; });
    EXPECT_FALSE(decision) << "decides later, never inside the call";
    scheduler.runAll();
    EXPECT_TRUE(decision) << "always decides";
    return decision.value_or(Decision{});
  }

  test::FakeScheduler scheduler;
  PasteTargetMonitor monitor{ax, frontmost, clock};
  // Declared after the monitor because it keeps a pointer to it; members are destroyed in reverse
  // order, so the locator goes first.
  FocusedElementLocator locator{ax, frontmost, &monitor, clock};
  std::shared_ptr<bool> requester = std::make_shared<bool>(true);
  FakeElementPtr window;
};

// Two answers are checked in each row: whether to paste, and with which keystroke. The keystroke
// is settled even when the paste is refused: a button in Tilix gives false together with
// Shift+Insert. "Vte.py" is not known by its class, so its Shift+Insert comes from the focused
// element being a terminal.
TEST_F(PasteDecisionTest, PastesWhereverTheFocusIsUnlessAccessibilityDescribesAFocusThatTakesNone) {
  auto field = [] {
    auto e = makeElement("field", QStringLiteral("AXTextField"));
    e->valueSettable = true;
    return e;
  };
  // Differs from the plain field only in the secure flag, so the fourth value of the expected
  // decision can come from nothing else.
  auto password = [&] {
    auto e = field();
    e->secure = true;
    return e;
  };
  auto button = [] { return makeElement("button", QStringLiteral("AXButton")); };
  auto terminal = [] {
    auto e = makeElement("terminal", QStringLiteral("AXTextArea"));
    e->terminal = true;
    return e;
  };
  struct Case {
    const char* name;
    std::optional<QString> windowClass;
    std::function<FakeElementPtr()> focused;  // none: the application is not on the accessibility bus
    std::optional<bool> pasteItem;            // the Edit menu's Paste item: none, enabled or disabled
    Decision expected;
  };
  const std::vector<Case> cases = {
      {"text field", QStringLiteral("Mousepad"), field, std::nullopt, {true, Keystroke::controlV, targetPID}},
      {"password field: pasted, never read, the words marked",
       QStringLiteral("Mousepad"),
       password,
       std::nullopt,
       {true, Keystroke::controlV, targetPID, true}},
      {"button, no Paste item",
       QStringLiteral("Mousepad"),
       button,
       std::nullopt,
       {false, Keystroke::controlV, targetPID}},
      {"button, enabled Paste item", QStringLiteral("Mousepad"), button, true, {true, Keystroke::controlV, targetPID}},
      {"button, disabled Paste item",
       QStringLiteral("Mousepad"),
       button,
       false,
       {false, Keystroke::controlV, targetPID}},
      {"xterm, off the bus", QStringLiteral("XTerm"), nullptr, std::nullopt, {true, Keystroke::shiftInsert, targetPID}},
      {"hyper, off the bus",
       QStringLiteral("Hyper"),
       nullptr,
       std::nullopt,
       {true, Keystroke::controlShiftV, targetPID}},
      {"unknown terminal on the bus",
       QStringLiteral("Vte.py"),
       terminal,
       std::nullopt,
       {true, Keystroke::shiftInsert, targetPID}},
      {"a terminal's button",
       QStringLiteral("Tilix"),
       button,
       std::nullopt,
       {false, Keystroke::shiftInsert, targetPID}},
      {"any application off the bus",
       QStringLiteral("Some-app"),
       nullptr,
       std::nullopt,
       {true, Keystroke::controlV, targetPID}},
  };
  for (const Case& c : cases) {
    frontmost.application = RunningApplication{targetPID, c.windowClass};
    // The application is removed for each row and put back only if the row has a focused element.
    // A row with nullptr holds an empty function, which tests false, and so stays off the bus.
    ax.applications.erase(targetPID);
    if (c.focused) {
      ax.applications[targetPID] = app;
      focus(c.focused());
    }
    editMenu->children.resize(1);
    // Tests whether the row has an item, not whether it is enabled: a row with false still adds a
    // Paste item, a disabled one.
    if (c.pasteItem) addChild(editMenu, item("Paste", "v", 0, *c.pasteItem));
    EXPECT_EQ(decide(), c.expected) << c.name;
  }
}

TEST_F(PasteDecisionTest, NoWindowOrOurOwnWindowTakesNoPaste) {
  frontmost.application.reset();
  EXPECT_EQ(decide(), (Decision{false, Keystroke::controlV, std::nullopt}));
  // The process ID is this test's own, so the decision must recognise itself by process. The
  // refusal names no target, just as when there is no frontmost application.
  frontmost.application =
      RunningApplication{static_cast<qint32>(QCoreApplication::applicationPid()), QStringLiteral("Wendril")};
  EXPECT_EQ(decide(), (Decision{false, Keystroke::controlV, std::nullopt}));
  // The count covers both decisions above, since the fixture is new for each test.
  EXPECT_EQ(ax.reads, 0) << "our own tree is never read";
}

TEST_F(PasteDecisionTest, AHungApplicationCostsTheTimeLimitAndIsPastedInto) {
  auto field = makeElement("field", QStringLiteral("AXTextField"));
  focus(field);
  // With its jobs held, accessibility gives no answer, so the decision can only come from the time
  // limit. The field would otherwise be an ordinary paste target.
  ax.holdJobs = true;
  locator.timeLimit = 0.75;
  std::optional<Decision> decision;
  TextPaster::decidePaste(locator, requester, [&](Decision d) { decision = d; });
  // Steps to just short of the 0.75 limit and then onto it, 0.74 plus 0.01, which pins both that
  // nothing is decided early and that the limit itself is enough.
  scheduler.advance(0.74);
  EXPECT_FALSE(decision);
  scheduler.advance(0.01);
  Decision unknownField{true, Keystroke::controlV, targetPID};
  unknownField.fieldUnknown = true;
  EXPECT_EQ(decision, unknownField) << "whether it is a password field is not known";
}

// Runs the paster with its real steps twice over the same focused button. With Paste enabled the
// keystroke is posted, the words are read and the earlier copy comes back. With Paste disabled
// nothing is posted, the fallback is reported and the words stay on the pasteboard.
TEST_F(PasteDecisionTest, DefaultStepsPasteThroughAnEnabledPasteItem) {
  addChild(editMenu, item("Paste", "v", 0, true));
  auto button = makeElement("button", QStringLiteral("AXButton"));
  focus(button);

  FakePasteboard pasteboard;
  pasteboard.items = originalContents();
  test::FakeKeyboardSynthesizer keyboard;
  TextPaster paster(pasteboard, scheduler, TextPaster::defaultSteps(locator, keyboard), clock);
  int ends = 0;
  std::vector<Keystroke> fallbacks;
  paster.onPasteEnd = [&](quint64) { ++ends; };
  paster.onPasteFallback = [&](quint64, Keystroke keystroke, TextPaster::FallbackReason) {
    fallbacks.push_back(keystroke);
  };

  pasteboard.focused = targetPID;
  EXPECT_EQ(Outcome::pasting, paster.paste(QStringLiteral("hello")));
  // Advances only far enough for the keystroke to be posted. The target's read is simulated next,
  // and only then does the rest of the queue run, so the earlier copy is put back after the words
  // were taken.
  scheduler.advance(0.05);
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  scheduler.runAll();
  EXPECT_EQ(pasteboard.items, originalContents());

  // The last child is the Paste item added at the start of this test. The outcome below is still
  // "pasting", because the refusal is only known once the scheduler has run.
  editMenu->children.back()->enabled = false;
  EXPECT_EQ(Outcome::pasting, paster.paste(QStringLiteral("hello")));
  scheduler.runAll();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(fallbacks, std::vector<Keystroke>{Keystroke::controlV});
  // Still the one keystroke from the first paste; the second one ended without posting any.
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
}

}  // namespace
}  // namespace wendril
