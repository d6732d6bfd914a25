/*
 * Tests learning from what the user corrects after a paste. A session polls the pasted field on a
 * fake scheduler, waits until the text has been unchanged for two polls, infers a narrow
 * correction and stores it. The first group drives the coordinator with looks, clipboard answers
 * and chord keys set by the test, and follows each session through its log lines. The second runs
 * the real look over a fake accessibility tree, and the last the real clipboard read over a fake
 * pasteboard. Many cases offer an edit that would be learned and check that its origin prevents
 * it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "capture/FocusedElementLocator.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/PostPasteLearningCoordinator.h"
#include "core/SettingsStore.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using Outcome = PostPasteRevisit::Outcome;

// The tests compare complete sequences of these lines, so the log serves as the trace of a
// session's states. A reworded message has to be changed here too.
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

// The number is the count of polls in a row without a change, which equals seconds because polls
// are one second apart.
QString quiet(int seconds) {
  return QStringLiteral("Post-paste learning observed %1s of text-field quiescence.").arg(seconds);
}

const QString pasted = QStringLiteral("we use kubernets daily");

// The program that took the paste, and its window.
constexpr qint32 editorPID = 42;
constexpr quint32 editorWindow = 7;

// The second argument is the field's text at the time of the paste, the baseline for later edits.
// Process and window stay unset here; tests that depend on where the focus is fill them in.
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
  // Connects the coordinator's callbacks to the fixture's members. The lambdas read those members
  // when called, so a test can change the clipboard or the paste count between polls and the next
  // poll sees it.
  PostPasteLearningTest() {
    learning.debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::cleanup);
      lines.append(line);
    };
    learning.sensitiveDebugLogger = [this](DebugLogCategory, const QString& line) { sensitiveLines.append(line); };
    learning.onLearnedCorrection = [this](const MisheardReplacement& pair) { learned.append(pair); };
    learning.pastesBegun = [this] { return pastesBegun; };
    // Answers before returning, so a clipboard read adds no delay of its own to the schedule.
    learning.readClipboard = [this](PostPasteLearningCoordinator::ClipboardDone done) {
      ++clipboardReads;
      done(clipboard);
    };
  }

  // Runs the poll due now and every poll that falls due within `seconds`.
  void advance(double seconds = 0) { scheduler.advance(seconds); }

  // Members are constructed in the order they are declared: the store needs the settings, and the
  // coordinator further down needs both the store and the scheduler.
  InMemorySettingsStore settings;
  CorrectionStore store{settings};
  test::FakeScheduler scheduler;
  Outcome outcome = Outcome::observed;
  QString field = pasted;
  // Where the focus is at a look.
  qint32 focusProcess = editorPID;
  quint32 focusWindow = editorWindow;
  // By default the clipboard has answered, carries no secret mark and holds no text, so it does
  // not stand in the way of learning.
  PostPasteClipboard clipboard{true, false, std::nullopt};
  std::uint64_t pastesBegun = 1;  // the paste that is watched
  int clipboardReads = 0;
  int looks = 0;
  // While this is set, a look is parked in heldLook and the session waits. The test can then
  // change state and deliver the answer itself.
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

  // Built from the fixture's state at the moment of the call, so a held look reports the field as
  // it is on release. Text is attached only to an observed outcome, while process and window are
  // filled in for each one.
  PostPasteRevisit answer() const {
    PostPasteRevisit look{outcome, std::nullopt};
    if (outcome == Outcome::observed) look.observation = PostPasteLearningObservation{field};
    look.processID = focusProcess;
    look.windowID = focusWindow;
    return look;
  }
};

TEST_F(PostPasteLearningTest, SwitchedOffAtPasteOnlyLogs) {
  learning.learningEnabled = false;
  learning.schedule(pasteOf(pasted, pasted));
  scheduler.runAll();
  // The switch is tested before anything is scheduled: there is no scheduled line, and running the
  // scheduler leads to no look.
  EXPECT_EQ(lines, QStringList{disabledLine});
  EXPECT_EQ(looks, 0);
}

TEST_F(PostPasteLearningTest, UntouchedFieldEndsAtTheThirdPoll) {
  learning.schedule(pasteOf(pasted, QStringLiteral("  we use kubernets daily\n")));
  scheduler.runAll();
  // The first look is logged as an edit even though nothing changed. The looks after 1 s and 2 s
  // find the same text, which settles the session, and comparing it with the baseline gives no
  // correction. The white space around the field's text at the paste makes no difference.
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, quiet(1), quiet(2), noCorrectionLine}));
  EXPECT_EQ(scheduler.delays, (std::vector<double>{0.0, 1.0, 1.0}));
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
}

TEST_F(PostPasteLearningTest, LearnsAOneWordFixAndShowsIt) {
  learning.schedule(pasteOf(pasted, pasted));
  // Runs the first poll, which is due immediately, so the fix arrives between the first look and
  // the second. That is why the edits line appears twice below: once for the first look and once
  // for the change, followed by two quiet polls.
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
  // A blank text at the paste is no usable baseline. The first look then logs a snapshot instead
  // of an edit, and the later fix is compared with that snapshot.
  learning.schedule(pasteOf(pasted, QStringLiteral(" \n")));
  advance();
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(lines, (QStringList{scheduledLine, snapshotLine, editsLine, quiet(1), quiet(2), learnedLine}));
  EXPECT_EQ(learned.size(), 1);
}

TEST_F(PostPasteLearningTest, UnreadableLooksNeitherCountNorEndTheSession) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();  // edits: the first look always counts as one
  advance(1.0);
  outcome = Outcome::unreadable;  // no window active for a while, or the program did not answer
  advance(1.0);
  advance(1.0);
  outcome = Outcome::observed;
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  // The looks fall on 0 to 6 s. Those at 2 s and 3 s find nothing readable and the session goes
  // on; the edit seen at 4 s starts the quiet count again at 1, so the fix is learned at 6 s.
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, quiet(1), unreadableLine, unreadableLine, editsLine, quiet(1),
                                quiet(2), learnedLine}));
}

TEST_F(PostPasteLearningTest, EndsAfterSixteenPollsOfEditing) {
  learning.schedule(pasteOf(pasted, pasted));
  for (int poll = 0; poll < 20; ++poll) {
    // Different text at each poll keeps the field from ever settling.
    field = QStringLiteral("we use kubernets daily %1").arg(poll);
    advance(poll == 0 ? 0.0 : 1.0);
  }
  EXPECT_EQ(looks, PostPasteLearningCoordinator::maxPolls);
  EXPECT_EQ(lines.last(), expiredLine);
  // Polls run from 0 s to 15 s, which makes sixteen. The loop goes on to 19 s to show that nothing
  // was scheduled after the last of them.
  EXPECT_EQ(lines.count(editsLine), 16);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_EQ(scheduler.now, 19.0);
}

TEST_F(PostPasteLearningTest, WaitsAFullIntervalAfterASlowLook) {
  learning.pollInterval = 1.0;
  holdLooks = true;
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  // The look began at 0 s and is answered at 5 s. The next one is due a full second after the
  // answer, at 6 s; counting from the start of the look would make it overdue and send the slow
  // application another request at once.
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
  // The polls at 1 s and 2 s take no look and log nothing. The looks are those at 0, 3, 4 and 5 s,
  // and the fix is learned as if the pause had not happened.
  EXPECT_EQ(lines, (QStringList{scheduledLine, editsLine, editsLine, quiet(1), quiet(2), learnedLine}));
  EXPECT_EQ(looks, 4);
}

TEST_F(PostPasteLearningTest, SwitchedOffBetweenPollsEndsTheSession) {
  learning.schedule(pasteOf(pasted, pasted));
  advance();
  learning.learningEnabled = false;
  scheduler.runAll();
  // The switch is read again at each poll, before the look, so the field is not read once learning
  // is off.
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
  // After the edits at 0 s and 1 s and the first quiet poll at 2 s, this look at 3 s would
  // complete the second quiet second and lead to storing.
  advance(1.0);  // the look that settles the edit
  ASSERT_TRUE(heldLook);
  // The poll had already passed its own check of the switch. A second check just before storing is
  // what keeps the pair out of the store, the callback and the sensitive log.
  learning.learningEnabled = false;
  heldLook(answer());
  EXPECT_EQ(lines.last(), disabledBeforeStoringLine);
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
  EXPECT_TRUE(learned.isEmpty());
  EXPECT_TRUE(sensitiveLines.isEmpty());
}

TEST_F(PostPasteLearningTest, AnotherFieldOrAPasswordFieldEndsTheSession) {
  // Both rounds use the same coordinator, so the second also shows that an ended session does not
  // block a new one. The field still holds the fix when the second round starts; that does no
  // harm, since the first look logs an edit in any case.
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

// What happens after the paste, between the first look and the next. Only a fix the user typed
// in the pasted field is learned; whatever else reaches a field is never shown or stored.
TEST_F(PostPasteLearningTest, LearnsOnlyWhatTheUserTypesInThePastedField) {
  const QString typedFix = QStringLiteral("we use Kubernetes daily");
  // What the clipboard holds during the cases unless one replaces it. The first case thus also
  // shows that unrelated clipboard text does not prevent learning.
  const QString copy = QStringLiteral("copy I2d2");
  const QString otherWindowLine =
      QStringLiteral("Post-paste learning ended because the focus moved to another window.");
  const QString clipboardLine =
      QStringLiteral("Post-paste learning ended because the clipboard's text was pasted into the field.");
  const QString secretLine =
      QStringLiteral("Post-paste learning ended because the clipboard holds a copy marked secret.");
  const QString silentClipboardLine = QStringLiteral(
      "Post-paste learning ended because the clipboard did not say what it holds, so a paste could "
      "not be told from typing.");
  const QString laterDictationLine = QStringLiteral("Post-paste learning ended because another dictation was pasted.");
  struct Case {
    const char* name;
    // Runs after the first look and before the second, the gap in which something other than
    // typing may change the field.
    std::function<void()> meanwhile;
    bool learns;
    QString lastLine;
    // For a session whose end is not the last line, because another session goes on logging after
    // it.
    std::optional<QString> alsoLogged = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the user types a fix in the pasted field", [&] { field = typedFix; }, true, learnedLine},
      // Read there, that field holds a narrow edit of the pasted words.
      {"the user pastes their copy into another program's field",
       [&] {
         focusProcess = editorPID + 1;
         focusWindow = editorWindow + 1;
         // There is no space between the two texts, so "daily" becomes "dailycopy I2d2": one word
         // replaced by two, which would pass as a narrow correction. What must stop it is where
         // the text is, not its shape.
         field = pasted + copy;
       },
       false, otherWindowLine},
      {"the user pastes their copy into another window of the program",
       [&] {
         // The process stays the same, so comparing programs alone would miss this.
         focusWindow = editorWindow + 1;
         field = pasted + copy;
       },
       false, otherWindowLine},
      {"the user pastes their copy into the pasted field", [&] { field = pasted + copy; }, false, clipboardLine},
      {"the user pastes their copy over a word of the pasted field",
       [&] {
         // The field ends up exactly as in the typed case. The difference is that the word put in
         // is the clipboard's text, so it counts as pasted. A user who types the very word they
         // have copied is not learned from either.
         clipboard.text = QStringLiteral("Kubernetes");
         field = typedFix;
       },
       false, clipboardLine},
      {"the clipboard's text arrives with its line breaks made spaces",
       [&] {
         // A one-line field turns line breaks into spaces and may drop the last one.
         // "copy\nI2d2\n" has to be recognised in "copy I2d2", so the comparison cannot be exact.
         clipboard.text = QStringLiteral("copy\nI2d2\n");
         field = pasted + copy;
       },
       false, clipboardLine},
      {"a password manager's copy is pasted into the field",
       [&] {
         // The mark alone ends the session, with its own line, and the copied text must not show
         // up in either log.
         clipboard = PostPasteClipboard{true, true, QStringLiteral("hunter2")};
         field = pasted + QStringLiteral("hunter2");
       },
       false, secretLine},
      {"the clipboard does not answer",
       [&] {
         // A default look counts as unanswered. The edit is a perfectly good fix, but without
         // knowing the clipboard it cannot be told from a paste, so doubt ends the session.
         clipboard = PostPasteClipboard{};
         field = typedFix;
       },
       false, silentClipboardLine},
      {"the pasted field turns out to be a password field",
       [&] {
         outcome = Outcome::passwordField;
         field = typedFix;
       },
       false, passwordLine},
      // The second session starts from the field with both dictations in it, and nobody edits it.
      {"a second dictation is appended in the pasted field",
       [&] {
         field = pasted + QStringLiteral("w0");
         PasteSession second = pasteOf(QStringLiteral("w0"), field);
         second.frontmostProcessID = editorPID;
         second.frontmostWindowID = editorWindow;
         // Scheduling the second paste puts an end to the first session. Its closing line is
         // followed by the second session's lines, which is why this case names it separately.
         learning.schedule(second);
       },
       false, noCorrectionLine, laterDictationLine},
      // It left no record (its program read the words late, after the paste had ended).
      {"another paste of the app's begins and its words arrive in the field",
       [&] {
         // Only the count of pastes rises here; no new session is scheduled. The watching session
         // has to notice the higher count itself.
         ++pastesBegun;
         field = pasted + QStringLiteral("w0");
       },
       false, laterDictationLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    sensitiveLines.clear();
    learned.clear();
    // Clears the pair a learning case has stored; otherwise the checks for an empty draft would
    // fail in the cases after it.
    store.editCommonlyMisheardDraft(QString());
    outcome = Outcome::observed;
    focusProcess = editorPID;
    focusWindow = editorWindow;
    clipboard = PostPasteClipboard{true, false, copy};
    field = pasted;
    PasteSession paste = pasteOf(pasted, pasted);
    // With process and window recorded, the looks can be compared with the place of the paste.
    // Fixture and paste agree at first, so a case moves the focus by changing the fixture alone.
    paste.frontmostProcessID = editorPID;
    paste.frontmostWindowID = editorWindow;
    learning.schedule(paste);
    // The first look has to see the untouched field, so that whatever the case does counts as a
    // later change.
    advance();
    c.meanwhile();
    scheduler.runAll();

    EXPECT_EQ(lines.last(), c.lastLine) << lines.join('\n').toStdString();
    if (c.learns) {
      const QList<MisheardReplacement> expected{{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}};
      EXPECT_EQ(learned, expected);
      EXPECT_EQ(store.commonlyMisheard(), expected);
      continue;
    }
    EXPECT_TRUE(learned.isEmpty());
    EXPECT_TRUE(store.commonlyMisheardDraft().isEmpty());
    EXPECT_TRUE(sensitiveLines.isEmpty());
    EXPECT_FALSE(lines.contains(learnedLine));
    if (c.alsoLogged) {
      EXPECT_TRUE(lines.contains(*c.alsoLogged));
    }
  }
}

// The chat chord (Right Super + O) typed "o" into the field it was pressed over: the monitor only
// listens. What chord keys typed is never learned; the user's own fix after them still is.
TEST_F(PostPasteLearningTest, WhatAChordTypedIsNeverLearned) {
  const QString chordEnded =
      QStringLiteral("Post-paste learning ended because the field changed while chord keys were in use.");
  const QString actionEnded = QStringLiteral("Post-paste learning ended because a chord action started.");
  PostPasteLearningCoordinator::ChordKeys keys;
  // Returns the current values at each call, so the coordinator can compare the count of key
  // changes between looks.
  learning.chordKeys = [&] { return keys; };
  struct Case {
    const char* name;
    // Between the first look and the second.
    std::function<void()> meanwhile;
    bool learns;
    QString lastLine;
  };
  // All cases put the same "o" into the field, and the first shows that this edit is learned when
  // no key was pressed. The refusals therefore come from the chord and not from the edit.
  const std::vector<Case> cases = {
      {"nobody pressed a chord: the edit is the user's", [] {}, true, learnedLine},
      {"a chord key is down while the field changes",
       [&] {
         // One change and still held: the key went down and has not come up yet. In the next case
         // two changes leave nothing held, so the count is the only trace of the chord.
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
    // Only the held state is reset. The count keeps rising over the cases, so a session has to
    // compare it with an earlier value and not with zero.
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
  // The look one second later sees the new count together with an unchanged field, so the keys
  // typed nothing. The fix comes after that look with no further key change. Comparing the count
  // over the whole session would refuse it.
  keys.changes += 2;
  advance(1.0);
  field = QStringLiteral("we use Kubernetes daily");
  scheduler.runAll();
  EXPECT_EQ(learned, (QList<MisheardReplacement>{{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}}));
}

TEST_F(PostPasteLearningTest, ShowsAPairTheStoreAlreadyHeld) {
  store.editCommonlyMisheardDraft(QStringLiteral("kubernets -> Kubernetes"));
  // The store adds no second line for a known pair, but the callback still runs, so the user sees
  // the correction confirmed.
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
  // The first poll is still queued in the scheduler when the coordinator is destroyed. Running it
  // must not touch the dead object, so the look is never called.
  owned.reset();
  scheduler.runAll();
  EXPECT_EQ(looks, 0);
}

// The production look over the accessibility tree of the application that took the paste.

struct FocusedTextScene {
  // Builds one application with one window and two text fields, focus on the first, and registers
  // it as the front program. Accessibility jobs go through the scene's scheduler, so they run when
  // a look drives it.
  FocusedTextScene() {
    accessibility.scheduler = &scheduler;
    app = test::makeElement(QStringLiteral("app"), QStringLiteral("AXApplication"));
    window = test::addChild(app, test::makeElement(QStringLiteral("window"), QStringLiteral("AXWindow")));
    pastedInto = test::addChild(window, test::makeElement(QStringLiteral("pasted"), QStringLiteral("AXTextField")));
    // The spaces around the text are intended: the look is expected to return it trimmed.
    pastedInto->value = QStringLiteral(" we use kubernets daily ");
    other = test::addChild(window, test::makeElement(QStringLiteral("other"), QStringLiteral("AXTextField")));
    // Holds a one-word fix of the pasted text, so reading this field by mistake would yield
    // something to learn.
    other->value = QStringLiteral("we use Kubernetes daily");
    app->focusedUIElement = pastedInto;
    accessibility.applications[editorPID] = app;
    frontmost.application = RunningApplication{editorPID, QStringLiteral("editor")};
    frontmost.windows[editorPID] = FrontWindow{editorWindow, QRect(0, 0, 400, 300)};
    paste = pasteOf(pasted, pasted);
    paste.frontmostProcessID = editorPID;
    paste.frontmostWindowID = editorWindow;
  }

  // The tree is read on the accessibility thread, which runs on the fake scheduler here.
  PostPasteRevisit look() {
    std::optional<PostPasteRevisit> answer;
    // The field element is passed in and kept by the scene between looks. The first successful
    // look fills it in, and later looks compare the focused element with it to tell the pasted
    // field from another one.
    PostPasteLearningCoordinator::revisitFocusedText(paste, locator, pastedField,
                                                     [&](PostPasteRevisit r) { answer = std::move(r); });
    scheduler.runAll();
    EXPECT_TRUE(answer.has_value());
    // If no answer came, the expectation above has already failed; a default result lets the test
    // go on instead of throwing.
    return answer.value_or(PostPasteRevisit{});
  }

  test::FakeScheduler scheduler;
  test::FakeAccessibility accessibility;
  test::FakeFrontmostApplication frontmost;
  // Takes the two fakes declared before it, so they must stay ahead of it in this list.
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
       Outcome::leftPastedField, std::nullopt},
      // X11 names a program by its window's class, which two programs may share or both lack.
      {"another program of the same name in front",
       [](FocusedTextScene& t) {
         // Process 43 gets the same tree and the same name, so the field and the program's name
         // both match. Only the process ID shows that this is not the program that took the paste.
         t.accessibility.applications[43] = t.app;
         t.frontmost.application = RunningApplication{43, QStringLiteral("editor")};
       },
       Outcome::leftPastedField, std::nullopt},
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
         // This field is both secure and not the pasted one. The password outcome takes
         // precedence, which keeps the reason in the log exact.
         t.other->secure = true;
         t.app->focusedUIElement = t.other;
       },
       Outcome::passwordField, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new scene for each case, because the remembered field and the changes made to the tree
    // would otherwise carry over.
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
  // Gives the surrounding window readable text, so a look that turned to the parent of an
  // unreadable field would be noticed.
  scene.window->value = QStringLiteral("the window's text");
  EXPECT_EQ(scene.look().outcome, Outcome::passwordField);
  // The password field is not remembered as the pasted field either.
  EXPECT_FALSE(scene.pastedField);
}

TEST(FocusedTextRevisitTest, AnApplicationThatDoesNotAnswerInTimeIsLookedAtAgainLater) {
  FocusedTextScene scene;
  // The reading job is held back, so the look gives up waiting and reports the field as
  // unreadable, which does not end a session.
  scene.accessibility.holdJobs = true;
  EXPECT_EQ(scene.look().outcome, Outcome::unreadable);
  EXPECT_FALSE(scene.pastedField);
  scene.accessibility.releaseJobs();
  // Runs the released job after its look has already been answered. If it still recorded the
  // field, a result nobody waits for would change the session's state.
  scene.scheduler.runAll();
  EXPECT_FALSE(scene.pastedField) << "a late answer changes nothing";
  EXPECT_EQ(scene.look().outcome, Outcome::observed);
  EXPECT_TRUE(scene.pastedField);
}

// The production look at the clipboard over the pasteboard's answer.
TEST(ClipboardLookTest, ReadsTheTextAndThePasswordManagersMark) {
  const QString hint = QStringLiteral("x-kde-passwordManagerHint");
  const QString plain = QStringLiteral("text/plain");
  struct Case {
    const char* name;
    std::function<void(test::FakePasteboard&)> arrange;
    PostPasteClipboard expected;
  };
  // The three values are whether the clipboard answered, whether it carries the secret mark, and
  // its text. An empty clipboard has answered and simply has no text, which differs from one that
  // stays silent.
  const std::vector<Case> cases{
      {"an empty clipboard", [](test::FakePasteboard&) {}, {true, false, std::nullopt}},
      {"a copied text",
       [](test::FakePasteboard& b) { b.writeString(QStringLiteral("copy I2d2")); },
       {true, false, QStringLiteral("copy I2d2")}},
      {"a password manager's copy",
       [&](test::FakePasteboard& b) {
         b.writeItems({PasteboardItem{{plain, "hunter2"}, {hint, "secret"}}});
       },
       {true, true, QStringLiteral("hunter2")}},
      {"a mark that cannot be read counts",
       [&](test::FakePasteboard& b) {
         b.writeItems({PasteboardItem{{plain, "hunter2"}, {hint, "secret"}}});
         // The type is offered but its content never arrives. Its presence is enough to treat the
         // copy as secret, so a slow password manager does not expose its text to learning.
         b.silentTypes.insert(hint);
       },
       {true, true, QStringLiteral("hunter2")}},
      {"a text that is offered and never sent",
       [&](test::FakePasteboard& b) {
         b.writeString(QStringLiteral("copy I2d2"));
         // Text is known to exist but cannot be read, so the look counts as unanswered. Reporting
         // an empty clipboard would let a paste of that text pass for typing.
         b.silentTypes.insert(plain);
       },
       {false, false, std::nullopt}},
      {"an owner that says nothing",
       [](test::FakePasteboard& b) {
         b.writeString(QStringLiteral("copy I2d2"));
         b.ownerSilent = true;
       },
       {false, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pasteboard for each case, since the silent types and the silent owner are settings
    // that would stay in force.
    test::FakePasteboard board;
    c.arrange(board);
    std::optional<PostPasteClipboard> look;
    PostPasteLearningCoordinator::readClipboardOf(board, nullptr, [&](PostPasteClipboard found) { look = found; });
    // The fake answers within the call, with no scheduler to run. The assertion stops the test
    // before an empty result is dereferenced.
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->answered, c.expected.answered);
    EXPECT_EQ(look->secret, c.expected.secret);
    EXPECT_EQ(look->text, c.expected.text);
  }
}

}  // namespace
}  // namespace wendril
