#include <gtest/gtest.h>

#include "capture/PasteTargetMonitor.h"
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

constexpr qint32 targetPID = 42;
constexpr qint32 clipboardManagerPID = 99;

// What the user had copied: two items, several formats, bytes that are not text.
QList<FakePasteboard::Item> originalContents() {
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
  return {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied earlier")},
                           {QStringLiteral("text/html"), QByteArray("<b>copied</b> earlier")},
                           {QStringLiteral("image/png"), png}},
      FakePasteboard::Item{{QStringLiteral("application/x-custom"), QByteArray("\x00\x01\xff\xfe", 4)}},
  };
}

// A paster whose platform steps are closures the test controls, on a fake scheduler; the
// clock follows the scheduler and every step it takes goes into `events`.
class TextPasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pasteboard.items = originalContents();
    scheduler.onAdvance = [this](double now) {
      clock.current = start.addMSecs(qRound64(now * 1000));
      clock.uptime = 1000 + now;
    };
    keyboard.onPost = [this] {
      events.push_back(QStringLiteral("keystroke %1 at %2").arg(pasteboard.plainText().value_or("-")).arg(ms()));
    };
  }

  TextPaster::Steps steps() {
    TextPaster::Steps s;
    s.pasteSessionProvider = [this](const QString& text, const QDateTime& date) -> std::optional<PasteSession> {
      if (!sessionAvailable) return std::nullopt;
      PasteSession session;
      session.pastedText = text;
      session.pastedAt = date;
      return session;
    };
    s.canPasteIntoFocusedElement = [this] {
      events.push_back(QStringLiteral("decide"));
      return focusedTarget;
    };
    s.menuBarPasteEnabled = [this] {
      events.push_back(QStringLiteral("menu"));
      return menuPaste;
    };
    s.prepareCommandV = [this] { return TextPaster::makeCommandVPoster(keyboard); };
    s.targetProcessID = [] { return std::optional<qint32>(targetPID); };
    s.holdFocusNotifications = [this](bool held) {
      events.push_back(QStringLiteral("%1 at %2").arg(held ? "hold" : "release").arg(ms()));
    };
    return s;
  }

  std::unique_ptr<TextPaster> makePaster() {
    auto paster = std::make_unique<TextPaster>(pasteboard, scheduler, steps(), clock);
    paster->onPasteStart = [this](quint64) { events.push_back(QStringLiteral("start")); };
    paster->onPasteEnd = [this](quint64) {
      ++ends;
      events.push_back(QStringLiteral("end at %1").arg(ms()));
    };
    paster->onPaste = [this](const PasteSession& session) {
      sessions.push_back(session);
      events.push_back(QStringLiteral("session %1 at %2").arg(session.pastedText).arg(ms()));
    };
    paster->onPasteFallback = [this](quint64) { events.push_back(QStringLiteral("fallback at %1").arg(ms())); };
    paster->onPasteFailed = [this](quint64) { events.push_back(QStringLiteral("failed at %1").arg(ms())); };
    return paster;
  }

  int ms() const { return qRound(scheduler.now * 1000); }
  // Moves time to `seconds` after the start.
  void advanceTo(double seconds) { scheduler.advance(seconds - scheduler.now); }

  FakePasteboard pasteboard;
  test::FakeScheduler scheduler;
  test::FakeKeyboardSynthesizer keyboard;
  test::ManualClock clock;
  const QDateTime start = clock.current;
  bool focusedTarget = true;
  bool menuPaste = false;
  bool sessionAvailable = true;
  std::vector<QString> events;
  std::vector<PasteSession> sessions;
  int ends = 0;
};

TEST_F(TextPasterTest, PastesIntoAFocusedFieldAndRestoresEveryFormat) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  EXPECT_EQ(pasteboard.items.size(), 1);

  advanceTo(0.07);
  pasteboard.simulateRead(targetPID);
  advanceTo(1.0);

  const std::vector<QString> expected = {
      "start", "decide", "hold at 50", "keystroke hello at 50", "release at 150", "session hello at 150", "end at 150"};
  EXPECT_EQ(events, expected);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].pastedAt, start.addMSecs(150));
  EXPECT_EQ(pasteboard.items, originalContents()) << "byte for byte, in order";
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(TextPasterTest, RestoresOnlyAfterTheTargetReadTheTextOrAfterTheTimeout) {
  struct Case {
    const char* name;
    double readAt;  // negative: no read
    qint32 reader;
    int restoredAtMs;
  };
  const std::vector<Case> cases = {
      {"read before the report is due", 0.07, targetPID, 150},
      {"slow target", 0.6, targetPID, 600},
      {"reader of unknown process", 0.3, 0, 300},
      {"target never reads", -1, targetPID, 1050},
      {"only a clipboard manager reads", 0.07, clipboardManagerPID, 1050},
      {"read before the keystroke", 0.02, targetPID, 1050},
  };
  for (const Case& c : cases) {
    SetUp();
    events.clear();
    scheduler = test::FakeScheduler();
    scheduler.onAdvance = [this](double now) { clock.current = start.addMSecs(qRound64(now * 1000)); };
    auto paster = makePaster();
    ASSERT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello"))) << c.name;
    if (c.readAt >= 0) {
      advanceTo(c.readAt);
      pasteboard.simulateRead(c.reader);
    }
    advanceTo(c.restoredAtMs / 1000.0 - 0.001);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << c.name << ": restored too early";
    EXPECT_EQ(ends, 0) << c.name;
    advanceTo(c.restoredAtMs / 1000.0);
    EXPECT_EQ(pasteboard.items, originalContents()) << c.name;
    EXPECT_EQ(events.back(), QStringLiteral("end at %1").arg(c.restoredAtMs)) << c.name;
    ends = 0;
  }
}

TEST_F(TextPasterTest, SnapshotKeepsReadableDataOnly) {
  pasteboard.items = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("kept")},
                           {QStringLiteral("image/tiff"), std::nullopt}},
      FakePasteboard::Item{{QStringLiteral("application/x-broken"), std::nullopt}},
  };
  const auto saved = TextPaster::snapshotPasteboard(pasteboard);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (TextPaster::SavedPasteboard{{{QStringLiteral("text/plain"), QByteArray("kept")}}}));

  pasteboard.items.removeFirst();
  EXPECT_EQ(TextPaster::snapshotPasteboard(pasteboard), std::nullopt);
}

TEST_F(TextPasterTest, EmptyClipboardKeepsTheTextAfterAPaste) {
  pasteboard.items.clear();
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  EXPECT_EQ(ends, 1);
}

TEST_F(TextPasterTest, LeavesTheTextOnTheClipboardWhenNothingCanTakeIt) {
  struct Case {
    const char* name;
    bool focused;
    bool menu;
    bool keyboardAvailable;
    bool leftOnClipboard;
    std::vector<QString> asked;
  };
  const std::vector<Case> cases = {
      {"no target, no Paste item", false, false, true, true, {"decide", "menu"}},
      {"enabled Paste item", false, true, true, false, {"decide", "menu"}},
      {"focused target", true, false, true, false, {"decide"}},
      {"no keystroke possible", true, false, false, true, {"decide"}},
  };
  for (const Case& c : cases) {
    pasteboard.items = originalContents();
    events.clear();
    ends = 0;
    focusedTarget = c.focused;
    menuPaste = c.menu;
    keyboard.available = c.keyboardAvailable;
    auto paster = makePaster();
    EXPECT_EQ(paster->paste(QStringLiteral("hello")), c.leftOnClipboard ? Outcome::leftOnClipboard : Outcome::pasting)
        << c.name;
    EXPECT_EQ(std::vector<QString>(events.begin() + 1, events.begin() + 1 + c.asked.size()), c.asked) << c.name;
    if (c.leftOnClipboard) {
      EXPECT_EQ(ends, 1) << c.name << ": the end is reported at once";
      EXPECT_EQ(scheduler.pendingCount(), 0u) << c.name;
      EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << c.name;
      EXPECT_EQ(pasteboard.items.size(), 1) << c.name;
    }
    scheduler.runAll();
  }
}

TEST_F(TextPasterTest, FailedClipboardWriteIsNoPaste) {
  pasteboard.failWrites = true;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::failed, paster->paste(QStringLiteral("hello")));
  EXPECT_EQ(keyboard.requested, 0) << "a keystroke now would paste the old contents";
  EXPECT_EQ(pasteboard.writes, 1) << "and nothing is restored";
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(TextPasterTest, FailedKeystrokeLeavesTheTextAndReportsTheFallback) {
  keyboard.postSucceeds = false;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  scheduler.runAll();
  const std::vector<QString> expected = {"start",         "decide",         "hold at 50", "keystroke hello at 50",
                                         "release at 50", "fallback at 50", "end at 50"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "the old contents are not put back over it";
  EXPECT_EQ(pasteboard.items.size(), 1);
}

TEST_F(TextPasterTest, TwoPastesCloseTogetherPasteTheirOwnTextsAndRestoreTheOriginal) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  advanceTo(0.03);
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("two")));
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("one")) << "the second waits for the first";
  advanceTo(0.06);
  pasteboard.simulateRead(targetPID);
  advanceTo(0.2);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("two"));
  advanceTo(0.21);
  pasteboard.simulateRead(targetPID);
  advanceTo(2.0);

  const std::vector<QString> expected = {"start",
                                         "decide",
                                         "start",
                                         "decide",
                                         "hold at 50",
                                         "keystroke one at 50",
                                         "release at 150",
                                         "session one at 150",
                                         "end at 150",
                                         "hold at 200",
                                         "keystroke two at 200",
                                         "release at 300",
                                         "session two at 300",
                                         "end at 300"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(pasteboard.items, originalContents()) << "the contents from before the first paste";
}

TEST_F(TextPasterTest, ClipboardFallbackDuringAPasteStaysOnTheClipboard) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  focusedTarget = false;
  EXPECT_EQ(Outcome::leftOnClipboard, paster->paste(QStringLiteral("two")));
  advanceTo(0.06);
  pasteboard.simulateRead(targetPID);
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("two"));
  EXPECT_EQ(pasteboard.items.size(), 1);

  // And a later paste behind a failed keystroke puts back what the user was told is there.
  pasteboard.items = originalContents();
  focusedTarget = true;
  keyboard.holdKeystrokes = true;
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("three")));
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("four")));
  advanceTo(scheduler.now + 0.05);
  keyboard.complete(false);
  advanceTo(scheduler.now + 0.05);
  keyboard.complete(true);
  pasteboard.simulateRead(targetPID);
  scheduler.runAll();
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("three"));
}

TEST_F(TextPasterTest, APasteWaitingBehindAnotherThatCannotWriteTheClipboardFails) {
  auto paster = makePaster();
  std::vector<std::pair<QString, quint64>> named;
  paster->onPasteStart = [&](quint64 id) { named.emplace_back("start", id); };
  paster->onPasteEnd = [&](quint64 id) { named.emplace_back("end", id); };
  paster->onPasteFailed = [&](quint64 id) { named.emplace_back("failed", id); };
  paster->onPasteFallback = [&](quint64 id) { named.emplace_back("fallback", id); };
  const quint64 first = paster->nextPasteID();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("two")));
  advanceTo(0.06);
  pasteboard.simulateRead(targetPID);
  pasteboard.failWrites = true;
  scheduler.runAll();

  const std::vector<std::pair<QString, quint64>> expected = {
      {"start", first}, {"start", first + 1}, {"end", first}, {"failed", first + 1}, {"end", first + 1}};
  EXPECT_EQ(named, expected);
  EXPECT_EQ(keyboard.posted, 1) << "no keystroke for a text that is not on the clipboard";
}

TEST_F(TextPasterTest, ThePasterGoneBeforeTheEndStopsAfterTheKeystroke) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.02);
  paster.reset();
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
}

TEST_F(TextPasterTest, NoSessionStillRestoresAndEnds) {
  sessionAvailable = false;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.07);
  pasteboard.simulateRead(targetPID);
  scheduler.runAll();
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(ends, 1);
}

// The menu bar of a frontmost editor whose focused element is a button.
class MenuBarPasteTest : public ::testing::Test {
 protected:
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

  static FakeElementPtr item(const char* name, std::optional<QString> key, std::optional<int> modifiers,
                             std::optional<bool> enabled) {
    auto e = makeElement(name, QStringLiteral("AXMenuItem"));
    e->cmdChar = std::move(key);
    e->cmdModifiers = modifiers;
    e->enabled = enabled;
    return e;
  }

  bool enabled() { return TextPaster::menuBarPasteEnabled(ax, frontmost, clock); }

  test::FakeAccessibility ax;
  test::FakeFrontmostApplication frontmost;
  test::ManualClock clock;
  FakeElementPtr app;
  FakeElementPtr editMenu;
};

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
    editMenu->children.resize(1);
    for (const FakeElementPtr& e : c.items) addChild(editMenu, e);
    EXPECT_EQ(enabled(), c.expected) << c.name;
  }
}

TEST_F(MenuBarPasteTest, WalksTitlesMenusAndItemsOnly) {
  auto submenuTitle = addChild(editMenu, item("Special", std::nullopt, std::nullopt, true));
  auto submenu = addChild(submenuTitle, makeElement("Special menu", QStringLiteral("AXMenu")));
  addChild(submenu, item("Paste", "v", 0, true));
  EXPECT_FALSE(enabled()) << "submenus are not entered";

  // Toolkits that hang the items right under the menu title.
  auto viewTitle = addChild(app->menuBar, makeElement("View", QStringLiteral("AXMenu")));
  addChild(viewTitle, item("Paste", "v", 0, true));
  EXPECT_TRUE(enabled());

  app->menuBar.reset();
  EXPECT_FALSE(enabled());
  frontmost.application.reset();
  EXPECT_FALSE(enabled());
}

TEST_F(MenuBarPasteTest, DefaultStepsPasteThroughAnEnabledPasteItem) {
  addChild(editMenu, item("Paste", "v", 0, true));
  auto window = makeElement("window", QStringLiteral("AXWindow"));
  auto button = addChild(window, makeElement("button", QStringLiteral("AXButton")));
  button->focused = true;
  app->focusedUIElement = button;
  app->focusedWindow = window;

  FakePasteboard pasteboard;
  pasteboard.items = originalContents();
  test::FakeScheduler scheduler;
  test::FakeKeyboardSynthesizer keyboard;
  PasteTargetMonitor monitor(ax, frontmost, clock);
  const FocusedElementLocator locator(ax, frontmost, &monitor, clock);
  TextPaster paster(pasteboard, scheduler, TextPaster::defaultSteps(locator, keyboard), clock);
  int ends = 0;
  paster.onPasteEnd = [&](quint64) { ++ends; };

  EXPECT_EQ(Outcome::pasting, paster.paste(QStringLiteral("hello")));
  scheduler.advance(0.05);
  EXPECT_EQ(keyboard.posted, 1);
  pasteboard.simulateRead(targetPID);
  scheduler.runAll();
  EXPECT_EQ(pasteboard.items, originalContents());

  editMenu->children.back()->enabled = false;
  EXPECT_EQ(Outcome::leftOnClipboard, paster.paste(QStringLiteral("hello")));
  EXPECT_EQ(ends, 2) << "ended at once";
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
}

}  // namespace
}  // namespace wendril
