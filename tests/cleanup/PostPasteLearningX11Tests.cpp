// Post-paste learning against a real application: a paste through the clipboard and XTest
// into a line edit of another process, an edit typed with XTest keys as a user would, and the
// field read back through AT-SPI. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/PostPasteLearningCoordinator.h"
#include "core/SettingsStore.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/FakeScheduler.h"
#include "support/TestProgram.h"

// Xlib's macros clash with names of Qt and GoogleTest, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace wendril {
namespace {

// Presses and releases keys the way a keyboard would, one after the other.
void typeKeys(std::initializer_list<KeySym> keys) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const KeySym key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key);
    ASSERT_NE(code, 0) << "no key for keysym " << key;
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

// Holds the modifier down while the key goes down and up, as a hand pressing Ctrl+V does.
void pressWith(KeySym modifier, KeySym key) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode held = XKeysymToKeycode(display, modifier);
  const KeyCode code = XKeysymToKeycode(display, key);
  ASSERT_TRUE(held != 0 && code != 0);
  XTestFakeKeyEvent(display, held, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XTestFakeKeyEvent(display, held, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

class PostPasteLearningX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(target.waitFor(QStringLiteral("READY"))) << "the target window never got the focus";
    locator.timeLimit = 30;
    ASSERT_TRUE(test::spinUntil(
        [&] {
          return test::askCanPaste(locator).verdict == FocusedElementLocator::PasteTargetAnswer::Verdict::pasteTarget;
        },
        60000))
        << "the target's tree never reached the accessibility bus";
    paster.readTimeout = 10;
    paster.onPaste = [this](const PasteSession& session) { learning.schedule(session); };
    paster.onPasteEnd = [this](quint64) { pasteEnded = true; };
    learning.debugLogger = [this](DebugLogCategory, const QString& line) { lines.append(line); };
    learning.readClipboard = [this](PostPasteLearningCoordinator::ClipboardDone done) {
      PostPasteLearningCoordinator::readClipboardOf(pasteboard, nullptr, std::move(done));
    };
  }

  // Pastes the dictation and lets the first poll read the field as the paste left it.
  void pasteAndFirstPoll() {
    pasteAndWait(QStringLiteral("please deploy it with kubernets"));
    const qsizetype logged = lines.size();
    polls.advance(0);
    ASSERT_TRUE(test::spinUntil([&] { return lines.size() > logged; }, 60000));
  }

  // The user copies "previous clipboard" in `program` and pastes it there by hand; its field
  // then reads `expected`.
  void handPaste(test::TestProgram& program, const QString& expected) {
    program.send("clip-set");
    ASSERT_TRUE(program.waitFor(QStringLiteral("CLIP-SET")));
    pressWith(XK_Control_L, XK_v);
    ASSERT_TRUE(program.waitFor(QStringLiteral("TEXT ") + expected)) << program.lines.join('\n').toStdString();
  }

  // Runs the polls that are due, one at a time: each reads the field on the accessibility
  // thread and logs what it found before the next one is scheduled.
  void runPolls() {
    while (polls.pendingCount() > 0) {
      const qsizetype logged = lines.size();
      polls.runAll();
      ASSERT_TRUE(test::spinUntil([&] { return lines.size() > logged; }, 60000)) << "a poll never answered";
    }
  }

  void pasteAndWait(const QString& text) {
    ASSERT_EQ(paster.paste(text), TextPaster::Outcome::pasting);
    ASSERT_TRUE(test::spinUntil([&] { return pasteEnded; }, 60000)) << "the paste never ended";
    ASSERT_TRUE(target.waitFor(QStringLiteral("TEXT ") + text));
  }

  // The application pasted into, driven line by line; it echoes every change of its field.
  test::TestProgram target{QStringLiteral(PASTE_TARGET_APP), {}};
  // Answers from a target on a loaded test machine can take longer than on a desktop.
  AtSpiThread accessibility{3000};
  X11FrontmostApplication frontmost;
  XTestKeyboardSynthesizer keyboard;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  QtPasteboard pasteboard;
  TextPaster paster{pasteboard, Scheduler::main(), TextPaster::defaultSteps(locator, keyboard)};
  bool pasteEnded = false;

  InMemorySettingsStore settings;
  CorrectionStore store{settings};
  // The polls run when the test says, so the edit lands between two of them.
  test::FakeScheduler polls;
  PostPasteLearningCoordinator learning{
      true, store, polls,
      [this](const PasteSession& session, AXElement& pastedField, PostPasteLearningCoordinator::RevisitDone done) {
        PostPasteLearningCoordinator::revisitFocusedText(session, locator, pastedField, done);
      }};
  QStringList lines;
};

TEST_F(PostPasteLearningX11Test, LearnsAWordTheUserFixesInThePastedField) {
  pasteAndWait(QStringLiteral("please deploy it with kubernets"));
  const qsizetype logged = lines.size();
  polls.advance(0);
  ASSERT_TRUE(test::spinUntil([&] { return lines.size() > logged; }, 60000));
  ASSERT_EQ(lines.last(),
            QStringLiteral("Post-paste learning observed text-field edits and is waiting for them to settle."))
      << lines.join('\n').toStdString();

  // The user puts the missing letter in: kubernet|s -> kubernetes.
  typeKeys({XK_End, XK_Left, XK_e});
  ASSERT_TRUE(target.waitFor(QStringLiteral("TEXT please deploy it with kubernetes")))
      << target.lines.join('\n').toStdString();

  runPolls();
  EXPECT_EQ(store.commonlyMisheard(),
            (QList<MisheardReplacement>{{QStringLiteral("kubernets"), QStringLiteral("kubernetes")}}))
      << lines.join('\n').toStdString();
  EXPECT_EQ(settings.value(CorrectionStore::commonlyMisheardDraftKey).toString(),
            QStringLiteral("kubernets -> kubernetes"));
}

// Read back, the field holds a narrow edit of the pasted words: "kubernets" -> "kubernetsprevious
// clipboard". It came from the clipboard, not from the user's typing.
TEST_F(PostPasteLearningX11Test, AHandPasteIntoThePastedFieldIsNotLearned) {
  pasteAndFirstPoll();
  handPaste(target, QStringLiteral("please deploy it with kubernetsprevious clipboard"));
  runPolls();
  EXPECT_EQ(lines.last(),
            QStringLiteral("Post-paste learning ended because the clipboard's text was pasted into the field."))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
}

// The same program started again has the same name on X11; its field is never read.
TEST_F(PostPasteLearningX11Test, AHandPasteIntoAnotherProgramEndsTheSession) {
  pasteAndFirstPoll();
  test::TestProgram other{QStringLiteral(PASTE_TARGET_APP), {}};
  ASSERT_TRUE(other.waitFor(QStringLiteral("READY"))) << "the other window never got the focus";
  handPaste(other, QStringLiteral("previous clipboard"));
  runPolls();
  EXPECT_EQ(lines.last(), QStringLiteral("Post-paste learning ended because the focus moved to another window."))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
}

TEST_F(PostPasteLearningX11Test, FocusOnAnotherControlEndsTheSession) {
  pasteAndWait(QStringLiteral("please deploy it with kubernets"));
  const qsizetype logged = lines.size();
  polls.advance(0);
  ASSERT_TRUE(test::spinUntil([&] { return lines.size() > logged; }, 60000));
  const qint32 targetPID = static_cast<qint32>(target.process.processId());
  const AXElement pasted = test::askFocusedElement(locator, targetPID);
  ASSERT_TRUE(pasted);

  target.send("focus-button");
  ASSERT_TRUE(target.waitFor(QStringLiteral("FOCUS button")));
  ASSERT_TRUE(test::spinUntil(
      [&] {
        return test::askAccessibility<bool>(accessibility,
                                            [&](Accessibility& ax) {
                                              const AXElement now = FocusedElementLocator::focusedElement(
                                                  ax, targetPID, Clock::system(), 0.5);
                                              return now && !ax.isSameElement(now, pasted);
                                            })
            .value_or(false);
      },
      60000));

  runPolls();
  EXPECT_EQ(lines.last(), QStringLiteral("Post-paste learning ended because the focus left the pasted field."))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(store.commonlyMisheard().isEmpty());
}

}  // namespace
}  // namespace wendril
