#include <gtest/gtest.h>

#include <functional>

#include "capture/FocusedElementLocator.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/PostPasteLearningCoordinator.h"
#include "core/SettingsStore.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeScheduler.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using Outcome = PostPasteRevisit::Outcome;

const QString disabledLine = QStringLiteral("Post-paste learning skipped because it is disabled.");
const QString scheduledLine = QStringLiteral("Scheduled post-paste learning polling session.");
const QString unreadableLine = QStringLiteral("Post-paste learning poll found no readable focused text field.");
const QString snapshotLine = QStringLiteral("Post-paste learning captured initial text-field snapshot during polling.");
const QString editsLine =
    QStringLiteral("Post-paste learning observed text-field edits and is waiting for them to settle.");
const QString expiredLine =
    QStringLiteral("Post-paste learning skipped because the polling window expired without a stable correction.");
const QString noCorrectionLine =
    QStringLiteral("Post-paste learning skipped because no narrow correction could be inferred.");
const QString disabledBeforeStoringLine =
    QStringLiteral("Post-paste learning skipped because it was disabled before storing.");
const QString leftFieldLine = QStringLiteral("Post-paste learning ended because the focus left the pasted field.");
const QString passwordLine = QStringLiteral("Post-paste learning ended because the focused field is a password field.");
const QString learnedLine = QStringLiteral("Post-paste learning learned a replacement.");

QString quiet(int seconds) {
  return QStringLiteral("Post-paste learning observed %1s of text-field quiescence.").arg(seconds);
}

const QString pasted = QStringLiteral("we use kubernets daily");

PasteSession pasteOf(const QString& text, std::optional<QString> fieldText) {
  PasteSession session;
  session.pastedText = text;
  session.frontmostAppBundleIdentifier = QStringLiteral("editor");
  session.focusedElementText = std::move(fieldText);
  return session;
}

// The field as the test sets it between polls; a look can be held to change things mid-poll.
class PostPasteLearningTest : public ::testing::Test {
 protected:
  PostPasteLearningTest() {
    learning.debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::cleanup);
      lines.append(line);
    };
    learning.sensitiveDebugLogger = [this](DebugLogCategory, const QString& line) { sensitiveLines.append(line); };
    learning.onLearnedCorrection = [this](const MisheardReplacement& pair) { learned.append(pair); };
  }

  // Runs the poll due now and every poll that falls due within `seconds`.
  void advance(double seconds = 0) { scheduler.advance(seconds); }

  InMemorySettingsStore settings;
  CorrectionStore store{settings};
  test::FakeScheduler scheduler;
  Outcome outcome = Outcome::observed;
  QString field = pasted;
  int looks = 0;
  bool holdLooks = false;
  PostPasteLearningCoordinator::RevisitDone heldLook;
  PostPasteLearningCoordinator learning{
      true, store, scheduler, [this](const PasteSession&, AXElement&, PostPasteLearningCoordinator::RevisitDone done) {
        ++looks;
        if (holdLooks) {
          heldLook = std::move(done);
          return;
        }
        done(answer());
      }};
  QStringList lines;
  QStringList sensitiveLines;
  QList<MisheardReplacement> learned;

  PostPasteRevisit answer() const {
    if (outcome != Outcome::observed) return PostPasteRevisit{outcome, std::nullopt};
    return PostPasteRevisit{outcome, PostPasteLearningObservation{field}};
  }
};

TEST_F(PostPasteLearningTest, SwitchedOffAtPasteOnlyLogs) {
  learning.learningEnabled = false;
  learning.schedule(pasteOf(pasted, pasted));
  scheduler.runAll();
  EXPECT_EQ(lines, QStringList{disabledLine});
  EXPECT_EQ(looks, 0);
}

TEST_F(PostPasteLearningTest, UntouchedFieldEndsAtTheThirdPoll) {
  learning.schedule(pasteOf(pasted, QStringLiteral("  we use kubernets daily\n")));
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, quiet(1), quiet(2), noCorrectionLine}));
  EXPECT_EQ(scheduler.delays, (std::vector<double>{0.0, 1.0, 1.0}));
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
}

TEST_F(PostPasteLearningTest, LearnsAOneWordFixAndShowsIt) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();

  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, editsLine, quiet(1), quiet(2), learnedLine}));
  const QList<MisheardReplacement> expected{{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}};
  EXPECT_EQ(store.commonlyMisheard(), expected);
  EXPECT_EQ(store.commonlyMisheardDraft(), QStringLiteral("kubernets -> Kubernetes"));
  EXPECT_EQ(learned, expected);
  // The pair is user text: it reaches only the sensitive log.
  EXPECT_EQ(sensitiveLines,
            QStringList{QStringLiteral("Post-paste learning learned replacement: kubernets -> Kubernetes")});
  for (const QString& line : lines) EXPECT_FALSE(line.contains(QStringLiteral("kubernets"))) << line.toStdString();
}

TEST_F(PostPasteLearningTest, TakesTheBaselineFromTheFirstReadableLook) {
  learning.schedule(pasteOf(pasted, QStringLiteral(" \n")));
  advance();
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, snapshotLine, editsLine, quiet(1), quiet(2), learnedLine}));
  EXPECT_EQ(learned.size(), 1);
}

TEST_F(PostPasteLearningTest, LooksElsewhereNeitherCountNorEndTheSession) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();  // edits: the first look always counts as one
  advance(1.0);
  outcome = Outcome::unreadable;  // the user is in another application
  advance(1.0);
  advance(1.0);
  outcome = Outcome::observed;
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, quiet(1), unreadableLine, unreadableLine, editsLine, quiet(1),
                                quiet(2), learnedLine}));
}

TEST_F(PostPasteLearningTest, EndsAfterSixteenPollsOfEditing) {
  learning.schedule(pasteOf(pasted, pasted));
  for (int poll = 0; poll < 20; ++poll) {
    field = QStringLiteral("we use kubernets daily %1").arg(poll);
    advance(poll == 0 ? 0.0 : 1.0);
  }
  EXPECT_EQ(looks, PostPasteLearningCoordinator::maxPolls);
  EXPECT_EQ(lines.last(), expiredLine);
  EXPECT_EQ(lines.count(editsLine), 16);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_EQ(scheduler.now, 19.0);
}

TEST_F(PostPasteLearningTest, WaitsAFullIntervalAfterASlowLook) {
  learning.pollInterval = 1.0;
  holdLooks = true;
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  advance(5.0);  // a slow application answers late
  EXPECT_EQ(looks, 1);
  heldLook(answer());
  advance(0.9);
  EXPECT_EQ(looks, 1);
  advance(0.1);
  EXPECT_EQ(looks, 2);
}

TEST_F(PostPasteLearningTest, HoldsItsLooksWhileAnotherPasteIsUnderWay) {
  bool pasting = false;
  learning.isPasteUnderWay = [&] { return pasting; };
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  pasting = true;
  advance(1.0);
  advance(1.0);
  EXPECT_EQ(looks, 1);
  pasting = false;
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, editsLine, quiet(1), quiet(2), learnedLine}));
  EXPECT_EQ(looks, 4);
}

TEST_F(PostPasteLearningTest, SwitchedOffBetweenPollsEndsTheSession) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  learning.learningEnabled = false;
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, disabledLine}));
  EXPECT_EQ(looks, 1);
}

TEST_F(PostPasteLearningTest, SwitchedOffWhileALookRunsStoresNothing) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  field = QStringLiteral("we use Kubernetes daily");
  advance(1.0);
  advance(1.0);
  holdLooks = true;
  advance(1.0);  // the look that settles the edit
  ASSERT_TRUE(heldLook);
  learning.learningEnabled = false;
  heldLook(answer());
  EXPECT_EQ(lines.last(), disabledBeforeStoringLine);
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
  EXPECT_TRUE(learned.isEmpty());
  EXPECT_TRUE(sensitiveLines.isEmpty());
}

TEST_F(PostPasteLearningTest, AnotherFieldOrAPasswordFieldEndsTheSession) {
  for (const auto& [ending, line] :
       {std::pair{Outcome::leftPastedField, leftFieldLine}, std::pair{Outcome::passwordField, passwordLine}}) {
    lines.clear();
    looks = 0;
    outcome = Outcome::observed;
    learning.schedule(pasteOf(pasted, pasted));
    advance();
    // The other field holds a one-word edit of the pasted text: it must not be learned.
    field = QStringLiteral("we use Kubernetes daily");
    outcome = ending;
    scheduler.runAll();
    EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, line}));
    EXPECT_EQ(looks, 2);
    EXPECT_TRUE(store.commonlyMisheard().isEmpty());
  }
}

// The chat chord (Right Super + O) typed "o" into the field it was pressed over: the monitor only
// listens. What chord keys typed is never learned; the user's own fix after them still is.
TEST_F(PostPasteLearningTest, WhatAChordTypedIsNeverLearned) {
  const QString chordEnded =
      QStringLiteral("Post-paste learning ended because the field changed while chord keys were in use.");
  const QString actionEnded = QStringLiteral("Post-paste learning ended because a chord action started.");
  PostPasteLearningCoordinator::ChordKeys keys;
  learning.chordKeys = [&] { return keys; };
  struct Case {
    const char* name;
    // Between the first look and the second.
    std::function<void()> meanwhile;
    bool learns;
    QString lastLine;
  };
  const std::vector<Case> cases = {
      {"nobody pressed a chord: the edit is the user's", [] {}, true, learnedLine},
      {"a chord key is down while the field changes",
       [&] {
         keys = {keys.changes + 1, true};
       },
       false, chordEnded},
      {"a chord went down and up between two looks", [&] { keys.changes += 2; }, false, chordEnded},
      {"a chord action started", [&] { learning.endSessions(); }, false, actionEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    learned.clear();
    keys.held = false;
    field = QStringLiteral("hello world.");
    learning.schedule(pasteOf(QStringLiteral("hello world."), field));
    advance();
    c.meanwhile();
    field = QStringLiteral("hello world.o");
    scheduler.runAll();
    EXPECT_EQ(!learned.isEmpty(), c.learns);
    EXPECT_EQ(lines.last(), c.lastLine);
  }

  // Chord keys pressed while the field stays as it was: the user's fix that follows is learned.
  lines.clear();
  learned.clear();
  field = pasted;
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  keys.changes += 2;
  advance(1.0);
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(learned, (QList<MisheardReplacement>{{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}}));
}

TEST_F(PostPasteLearningTest, ShowsAPairTheStoreAlreadyHeld) {
  store.editCommonlyMisheardDraft(QStringLiteral("kubernets -> Kubernetes"));
  learning.storeCorrection(QStringLiteral("kubernets"), QStringLiteral("Kubernetes"));
  EXPECT_EQ(store.commonlyMisheardDraft(), QStringLiteral("kubernets -> Kubernetes"));
  EXPECT_EQ(learned.size(), 1);
}

TEST_F(PostPasteLearningTest, PendingPollsOfAGoneCoordinatorDoNothing) {
  auto owned = std::make_unique<PostPasteLearningCoordinator>(
      true, store, scheduler, [this](const PasteSession&, AXElement&, PostPasteLearningCoordinator::RevisitDone done) {
        ++looks;
        done(answer());
      });
  owned->schedule(pasteOf(pasted, pasted));
  owned.reset();
  scheduler.runAll();
  EXPECT_EQ(looks, 0);
}

// The production look over the accessibility tree of the application that took the paste.
constexpr qint32 editorPID = 42;
constexpr quint32 editorWindow = 7;

struct FocusedTextScene {
  FocusedTextScene() {
    accessibility.scheduler = &scheduler;
    app = test::makeElement(QStringLiteral("app"), QStringLiteral("AXApplication"));
    window = test::addChild(app, test::makeElement(QStringLiteral("window"), QStringLiteral("AXWindow")));
    pastedInto = test::addChild(window, test::makeElement(QStringLiteral("pasted"), QStringLiteral("AXTextField")));
    pastedInto->value = QStringLiteral(" we use kubernets daily ");
    other = test::addChild(window, test::makeElement(QStringLiteral("other"), QStringLiteral("AXTextField")));
    other->value = QStringLiteral("we use Kubernetes daily");
    app->focusedUIElement = pastedInto;
    accessibility.applications[editorPID] = app;
    frontmost.application = RunningApplication{editorPID, QStringLiteral("editor")};
    frontmost.windows[editorPID] = FrontWindow{editorWindow, QRect(0, 0, 400, 300)};
    paste = pasteOf(pasted, pasted);
    paste.frontmostWindowID = editorWindow;
  }

  // The tree is read on the accessibility thread, which runs on the fake scheduler here.
  PostPasteRevisit look() {
    std::optional<PostPasteRevisit> answer;
    PostPasteLearningCoordinator::revisitFocusedText(paste, locator, pastedField,
                                                     [&](PostPasteRevisit r) { answer = std::move(r); });
    scheduler.runAll();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(PostPasteRevisit{});
  }

  test::FakeScheduler scheduler;
  test::FakeAccessibility accessibility;
  test::FakeFrontmostApplication frontmost;
  FocusedElementLocator locator{accessibility, frontmost};
  test::FakeElementPtr app, window, pastedInto, other;
  PasteSession paste;
  AXElement pastedField;
};

TEST(FocusedTextRevisitTest, ReadsOnlyThePastedFieldOfThePastedApplication) {
  struct Case {
    const char* name;
    std::function<void(FocusedTextScene&)> arrange;
    Outcome expected;
    std::optional<QString> text;
  };
  const std::vector<Case> cases{
      {"the pasted field", [](FocusedTextScene&) {}, Outcome::observed, QStringLiteral("we use kubernets daily")},
      {"another application in front",
       [](FocusedTextScene& t) {
         t.frontmost.application = RunningApplication{43, QStringLiteral("browser")};
       },
       Outcome::unreadable, std::nullopt},
      {"no application in front", [](FocusedTextScene& t) { t.frontmost.application.reset(); }, Outcome::unreadable,
       std::nullopt},
      {"no focused element", [](FocusedTextScene& t) { t.app->focusedUIElement = nullptr; }, Outcome::unreadable,
       std::nullopt},
      {"an emptied field", [](FocusedTextScene& t) { t.pastedInto->value = QStringLiteral("  "); }, Outcome::unreadable,
       std::nullopt},
      {"another field of the application", [](FocusedTextScene& t) { t.app->focusedUIElement = t.other; },
       Outcome::leftPastedField, std::nullopt},
      {"another window of the application",
       [](FocusedTextScene& t) { t.frontmost.windows[editorPID].windowID = editorWindow + 1; },
       Outcome::leftPastedField, std::nullopt},
      {"a password field",
       [](FocusedTextScene& t) {
         t.other->secure = true;
         t.app->focusedUIElement = t.other;
       },
       Outcome::passwordField, std::nullopt},
  };
  for (const Case& c : cases) {
    FocusedTextScene fixture;
    ASSERT_EQ(fixture.look().outcome, Outcome::observed) << c.name;  // the first look finds the pasted field
    c.arrange(fixture);
    const PostPasteRevisit answer = fixture.look();
    EXPECT_EQ(answer.outcome, c.expected) << c.name;
    EXPECT_EQ(answer.observation ? std::optional<QString>(answer.observation->text) : std::nullopt, c.text) << c.name;
  }
}

TEST(FocusedTextRevisitTest, NeverReadsAPasswordFieldOrWhatHoldsIt) {
  FocusedTextScene scene;
  scene.pastedInto->secure = true;
  scene.window->value = QStringLiteral("the window's text");
  EXPECT_EQ(scene.look().outcome, Outcome::passwordField);
  EXPECT_FALSE(scene.pastedField);
}

TEST(FocusedTextRevisitTest, AnApplicationThatDoesNotAnswerInTimeIsLookedAtAgainLater) {
  FocusedTextScene scene;
  scene.accessibility.holdJobs = true;
  EXPECT_EQ(scene.look().outcome, Outcome::unreadable);
  EXPECT_FALSE(scene.pastedField);
  scene.accessibility.releaseJobs();
  scene.scheduler.runAll();
  EXPECT_FALSE(scene.pastedField) << "a late answer changes nothing";
  EXPECT_EQ(scene.look().outcome, Outcome::observed);
  EXPECT_TRUE(scene.pastedField);
}

}  // namespace
}  // namespace wendril
