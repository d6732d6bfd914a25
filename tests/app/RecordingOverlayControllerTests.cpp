/*
 * Drives a real RecordingOverlayController on Qt widgets and checks each message's text, size,
 * click rule and hide timer. Timed work goes through the controller's scheduleOnMainQueue hook
 * into a plain list, so a test decides when, and whether, a timer fires and nothing waits. The
 * fixture installs that hook before the test body, then dismisses the pill and flushes deferred
 * deletes afterwards. The OverlayPillView tests at the end leave the controller out and lay out or
 * render the view alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include "app/OverlayPillView.h"
#include "app/RecordingOverlayController.h"
#include "support/FakeCompositorWatcher.h"

using namespace wendril;

namespace {

// Timed work that runs only when the test says so.
struct ManualScheduler {
  // The delay is kept only for a test to compare; runAll ignores it.
  struct Item {
    double delay;
    std::function<void()> work;
  };
  // The hook captures this scheduler by pointer, so the scheduler must be alive whenever the
  // overlay schedules something.
  void install(RecordingOverlayController& overlay) {
    overlay.scheduleOnMainQueue = [this](double delay, std::function<void()> work) {
      items.push_back({delay, std::move(work)});
    };
  }
  void runAll() {
    // The list is moved out before the loop because a work item may schedule more work, and a
    // push_back into the list being walked would invalidate the iterators. Anything added that way
    // waits for the next runAll.
    auto pending = std::move(items);
    // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
    items.clear();
    // Work runs in the order it was requested, not by delay: requests of 3.0, 2.5 and 1.5 run in
    // just that order.
    for (auto& item : pending) item.work();
  }
  std::vector<Item> items;
};

// True only when both levels agree: the widget attribute makes Qt skip the panel for mouse events,
// and the window flag asks the window system to hand input to whatever lies below. A panel with
// just one of them set counts as taking clicks.
bool passesClicksThrough(QWidget* panel) {
  return panel->testAttribute(Qt::WA_TransparentForMouseEvents) &&
         panel->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

// QTest sends the event to the widget itself, so the panel's window flags do not filter it. The
// point is rounded to whole pixels, and QTest reads (0, 0) as "no position given" and clicks the
// centre, so that corner cannot be tested through this helper.
void click(QWidget* view, QPointF at) { QTest::mouseClick(view, Qt::LeftButton, {}, at.toPoint()); }

class RecordingOverlayControllerTest : public ::testing::Test {
 protected:
  // Installed before the test body, so no show() there starts a real timer.
  void SetUp() override { scheduler.install(overlay); }
  void TearDown() override {
    overlay.dismiss();
    // No event loop runs between tests, so a panel released by dismiss() would linger into the
    // next one unless its deferred delete is delivered here. A null receiver means every object
    // with such an event waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  RecordingOverlayController overlay;
  ManualScheduler scheduler;
};

}  // namespace

// All rows go through one overlay without a dismiss between them, so the table also covers the
// change from each message to the next: size, click rule and text must be replaced, not left over
// from the row before.
TEST_F(RecordingOverlayControllerTest, EachMessageHasItsTextSizeTimerAndClickRule) {
  struct Row {
    OverlayMessage message;
    OverlayMessage::Indicator indicator;
    QString title;
    std::optional<QString> subtitle;
    QSize size;
    // Without a value the pill stays until something else replaces or hides it, and show() must
    // then schedule nothing at all.
    std::optional<double> autoHide;
    bool tappable;
  };
  using I = OverlayMessage::Indicator;
  const std::vector<Row> rows = {
      {OverlayMessage::recording(), I::redDot, "Recording...", std::nullopt, {300, 60}, std::nullopt, false},
      {OverlayMessage::modelLoading(), I::spinner, "Loading models...", std::nullopt, {300, 60}, std::nullopt, false},
      {OverlayMessage::cleaningUp(), I::blueDot, "Cleaning up...", std::nullopt, {300, 60}, std::nullopt, false},
      {OverlayMessage::transcribing(), I::blueDot, "Transcribing...", std::nullopt, {300, 60}, std::nullopt, false},
      {OverlayMessage::clipboardFallback(),
       I::blueDot,
       "Copied to clipboard",
       "Ctrl+V to paste",
       {420, 84},
       3.0,
       false},
      // Shift+Insert pastes the primary selection: the words are there.
      {OverlayMessage::clipboardFallback(QStringLiteral("Shift+Insert")),
       I::blueDot,
       "Copied to the selection",
       "Shift+Insert to paste",
       {420, 84},
       3.0,
       false},
      {OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::keyboardHeld),
       I::blueDot,
       "Copied to clipboard",
       "A window holds the keyboard, so nothing was typed",
       {420, 84},
       3.0,
       false},
      {OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::notTaken),
       I::blueDot,
       "Copied to clipboard",
       "The window did not take it. Ctrl+V to paste",
       {420, 84},
       3.0,
       false},
      // Something else was copied meanwhile: a paste keystroke would paste that.
      {OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"),
                                         TextPaster::FallbackReason::notTakenClipboardChanged),
       I::blueDot,
       "Not pasted",
       "Your words are in Copy History",
       {420, 84},
       3.0,
       false},
      // Its program never took it while a newer dictation waited: nothing to paste by hand.
      {OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::givenUp),
       I::blueDot,
       "Not pasted",
       "Your words are in Copy History",
       {420, 84},
       3.0,
       false},
      // A password (or a field nobody could ask) not typed is kept nowhere: never sent to Copy History.
      {OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::secretNotTyped),
       I::blueDot,
       "Not pasted",
       "It may be a password, so it was not kept",
       {420, 84},
       3.0,
       false},
      {OverlayMessage::chordHeld(),
       I::orangeDot,
       "Let go of the keys",
       "Your words paste once you do",
       {420, 84},
       5.0,
       false},
      // The words landed, perhaps as the user's previous copy: never "Not pasted".
      {OverlayMessage::mayHavePastedOlderCopy(),
       I::orangeDot,
       "Check the text",
       "This window may have pasted your previous copy",
       {420, 84},
       5.0,
       false},
      // A busy program may have dropped the keystroke: where the words are, if anywhere.
      {OverlayMessage::mayNotHaveLanded(true),
       I::orangeDot,
       "Check the text",
       "The program was busy. Your words are in Copy History",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::mayNotHaveLanded(false),
       I::orangeDot,
       "Check the text",
       "The program was busy. Your words may not be there",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::enginesCannotStart(QStringLiteral("Node.js 18.20.4 is too old")),
       I::redDot,
       "The speech engines can't start",
       "Node.js 18.20.4 is too old",
       {420, 84},
       8.0,
       false},
      {OverlayMessage::waitingForProgram(),
       I::spinner,
       "Waiting to paste...",
       "The program is still taking your last words",
       {420, 84},
       std::nullopt,
       false},
      {OverlayMessage::noSoundDetected(),
       I::orangeDot,
       "No sound detected",
       "Check your mic in Settings → Recording",
       {420, 84},
       5.0,
       true},
      {OverlayMessage::learnedCorrection("teh", "the"),
       I::checkMark,
       "Learned correction",
       "teh -> the",
       {420, 84},
       3.0,
       false},
      {OverlayMessage::labRecordingDropped(),
       I::orangeDot,
       "Lab recording not kept",
       "It could not be written to the disk",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::copyNotKept(),
       I::orangeDot,
       "Your copy was not kept",
       "It could not be read; your words replaced it",
       {420, 84},
       5.0,
       false},
      // Some formats were read whole and come back; the others were past the read's time or bytes.
      {OverlayMessage::copyNotKept(true),
       I::orangeDot,
       "Your copy was not kept whole",
       "Part of it was too large or too slow to read",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::microphoneStartedLate(false),
       I::orangeDot,
       "The microphone started late",
       "Words spoken before it started were missed",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::microphoneStartedLate(true),
       I::orangeDot,
       "The microphone started late",
       "Nothing came from it while you held the keys",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::end),
       I::orangeDot,
       "The microphone stopped early",
       "Words spoken before you let go were missed",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::between),
       I::orangeDot,
       "The microphone missed part of it",
       "Some of your words were missed",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::serverSilent),
       I::orangeDot,
       "Nothing was recorded",
       "The sound system didn't answer. Try again in a moment",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::microphoneSilent),
       I::orangeDot,
       "Nothing was recorded",
       "Check your mic in Settings → Recording",
       {420, 84},
       5.0,
       false},
      {OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::audioLost),
       I::orangeDot,
       "Nothing was recorded",
       "No audio came this time. Please try again",
       {420, 84},
       5.0,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title.toStdString());
    // Drops the previous row's timer, which never ran. Otherwise two clipboard rows in a row would
    // leave two items, and the count of one below would fail.
    scheduler.items.clear();
    overlay.show(row.message);

    // Fatal, because the lines below dereference the panel; a failure here also ends the remaining
    // rows.
    ASSERT_NE(overlay.panel(), nullptr);
    EXPECT_EQ(overlay.currentMessage(), row.message);
    EXPECT_EQ(overlay.hostingView()->message().indicator(), row.indicator);
    EXPECT_EQ(overlay.hostingView()->message().title(), row.title);
    EXPECT_EQ(overlay.hostingView()->message().subtitle(), row.subtitle);
    EXPECT_EQ(overlay.panel()->size(), row.size);
    // The view fills the panel from its origin, so view coordinates are panel coordinates too. The
    // window mask test further down relies on this when it compares the panel's mask with the
    // view's capsule.
    EXPECT_EQ(overlay.hostingView()->geometry(), QRect(QPoint(0, 0), row.size));
    EXPECT_EQ(passesClicksThrough(overlay.panel()), !row.tappable);
    // The view has a tap handler for the tappable message even though onNoSoundSettingsTapped is
    // still unset here: the handler follows the message, not whether anyone listens.
    EXPECT_EQ(static_cast<bool>(overlay.hostingView()->onTap()), row.tappable);
    if (row.autoHide) {
      ASSERT_EQ(scheduler.items.size(), 1u);
      // An exact comparison of doubles works because the delay is only passed along, never
      // computed.
      EXPECT_EQ(scheduler.items[0].delay, *row.autoHide);
    } else {
      EXPECT_TRUE(scheduler.items.empty());
    }
  }
}

// That it really never takes the focus is seen under X11 (the offscreen platform activates
// every window it shows).
TEST_F(RecordingOverlayControllerTest, ThePanelAsksNeverToTakeFocusAndSitsAboveTheBottomCentre) {
  overlay.show(OverlayMessage::recording());
  QWidget* panel = overlay.panel();
  // Lets the pending show and geometry events be handled before the window's state is read.
  QCoreApplication::processEvents();

  const Qt::WindowFlags flags = panel->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // This covers the moment of showing; WindowDoesNotAcceptFocus covers the time after it.
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(panel->isVisible());

  // The available geometry leaves out space reserved by docks and task bars, so the gap of 40 is
  // measured from the usable area and not from the screen's edge.
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(panel->geometry().center().x(), QRect(visible).center().x());
  // QRect::bottom() is the last row inside the rectangle, one less than the real edge, hence the +
  // 1 on both sides. With a usable area 800 high from 0, the edge is 800 and the pill's edge 760,
  // so a 60-high pill starts at 700 and an 84-high one at 676.
  EXPECT_EQ(panel->geometry().bottom() + 1, visible.bottom() + 1 - 40);

  // The same panel is reused, resized and centred again.
  overlay.show(OverlayMessage::noSoundDetected());
  // Going from one message to another keeps the window; only a dismiss in between leads to a new
  // one.
  EXPECT_EQ(overlay.panel(), panel);
  EXPECT_EQ(panel->size(), QSize(420, 84));
  EXPECT_EQ(panel->geometry().center().x(), QRect(visible).center().x());
  EXPECT_EQ(panel->geometry().bottom() + 1, visible.bottom() + 1 - 40);
}

TEST_F(RecordingOverlayControllerTest, OutcomeMessagesHideThemselvesUnlessAnotherPillFollowed) {
  overlay.show(OverlayMessage::clipboardFallback());
  // Fires the pill's own auto-hide at once, which must clear both the panel and the current
  // message.
  scheduler.runAll();
  EXPECT_EQ(overlay.panel(), nullptr);
  EXPECT_FALSE(overlay.currentMessage());

  // An earlier pill's timers never hide the recording pill: neither its own auto-hide nor
  // a timed hide the road set for it (the loading flash, the clipboard check).
  overlay.show(OverlayMessage::clipboardFallback());
  // From here the list collects three hides that no longer apply to the last pill: the clipboard
  // pill's own 3.0, this 2.5 and the loading pill's 1.5. The recording pill adds none.
  overlay.dismissLater(2.5);
  overlay.show(OverlayMessage::modelLoading());
  overlay.dismissLater(1.5);
  overlay.show(OverlayMessage::recording());
  // show() itself gives up the pending dismissal, although the old closures still sit in the
  // scheduler's list.
  EXPECT_FALSE(overlay.hasPendingDismiss());
  // Runs those old closures after all; each must notice that its pill is gone and do nothing.
  scheduler.runAll();
  EXPECT_EQ(overlay.currentMessage(), OverlayMessage::recording());
  EXPECT_NE(overlay.panel(), nullptr);

  // A timed hide of the pill still showing does hide it.
  overlay.dismissLater(1.5);
  scheduler.runAll();
  EXPECT_FALSE(overlay.currentMessage());
}

TEST_F(RecordingOverlayControllerTest, TheSameOutcomeShownAgainIsHiddenOnlyByItsOwnTimer) {
  overlay.show(OverlayMessage::learnedCorrection("a", "b"));
  // Taken out of the scheduler so that the first pill's timer can fire on its own, after the
  // second show.
  auto first = std::move(scheduler.items);
  scheduler.items.clear();
  overlay.show(OverlayMessage::learnedCorrection("a", "b"));
  // Both messages compare equal, so a timer that only checked whether its message is still showing
  // would hide the second pill too early. Each show has to be told apart from the one before.
  for (auto& item : first) item.work();
  EXPECT_TRUE(overlay.currentMessage());
  // Only the second show's timer is left in the list, and that one does hide the pill.
  scheduler.runAll();
  EXPECT_FALSE(overlay.currentMessage());
}

TEST_F(RecordingOverlayControllerTest, OnlyTheNoSoundPillTakesClicksAndAClickDoesNotHideIt) {
  int taps = 0;
  overlay.show(OverlayMessage::noSoundDetected());
  OverlayPillView* view = overlay.hostingView();
  click(view, view->capsuleRect().center());  // no handler yet: nothing happens
  // Set after show() and still honoured by the next click, so the controller must look the
  // callback up at the time of the click and not copy it when the pill is shown.
  overlay.onNoSoundSettingsTapped = [&] { ++taps; };
  click(view, view->capsuleRect().center());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(overlay.currentMessage(), OverlayMessage::noSoundDetected());
  // The view is wider and higher than the capsule drawn in it, so it has to test the position
  // itself: this click reaches the widget but must not count.
  click(view, QPointF(2, 2));  // outside the capsule
  EXPECT_EQ(taps, 1);

  overlay.show(OverlayMessage::recording());
  EXPECT_TRUE(passesClicksThrough(overlay.panel()));
  // The callback is still set, so the unchanged count shows that the message decides whether a
  // click matters. The event goes straight to the view, which makes this a check of the view as
  // well as of the panel's flags.
  click(overlay.hostingView(), overlay.hostingView()->capsuleRect().center());
  EXPECT_EQ(taps, 1);
}

TEST_F(RecordingOverlayControllerTest, DismissIsHarmlessWhenHiddenAndTheNextShowBuildsANewPanel) {
  overlay.dismiss();
  EXPECT_EQ(overlay.panel(), nullptr);

  overlay.show(OverlayMessage::transcribing());
  // A QPointer turns null when its object is destroyed, which lets the test see the deletion
  // without touching freed memory.
  QPointer<QWidget> first = overlay.panel();
  overlay.dismiss();
  // The panel is deleted later, not inside dismiss(), so the deferred delete has to be delivered
  // before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  overlay.show(OverlayMessage::transcribing());
  // The new address is not compared with the old one: the allocator may hand out the same memory
  // again, so a comparison would prove nothing.
  EXPECT_NE(overlay.panel(), nullptr);
  EXPECT_TRUE(overlay.panel()->isVisible());
}

// How it looks on screen, compositor or not, is seen under X11: OverlayPillX11Tests.
TEST_F(RecordingOverlayControllerTest, WithoutACompositorThePillIsASolidCapsuleInAWindowOfItsShape) {
  overlay.show(OverlayMessage::recording());
  // Nobody said a compositor runs: none does.
  EXPECT_FALSE(overlay.isTranslucent());
  EXPECT_TRUE(overlay.hostingView()->isOpaque());

  // A local of the test body, destroyed before TearDown calls dismiss(), so the overlay has to be
  // detached from it before the test ends.
  wendril::test::FakeCompositorWatcher compositor(false);
  overlay.setCompositorWatcher(&compositor);
  overlay.show(OverlayMessage::clipboardFallback());
  EXPECT_TRUE(overlay.hostingView()->isOpaque());
  // Without a compositor there is no transparency to hide the window's corners, so the window
  // itself is cut to the capsule's region.
  EXPECT_EQ(overlay.panel()->mask(), overlay.hostingView()->capsuleRegion());
  // toAlignedRect rounds outwards to whole pixels and the adjustment takes one pixel off each side
  // again, which leaves room for rounding. A capsule from x 10.4 to 50.6 is aligned to 10 to 51,
  // and the mask has to cover 11 to 50.
  EXPECT_TRUE(overlay.panel()->mask().boundingRect().contains(
      overlay.hostingView()->capsuleRect().toAlignedRect().adjusted(1, 1, -1, -1)));
  EXPECT_FALSE(overlay.panel()->mask().contains(QPoint(1, 1)));

  // A compositor starts while the pill is up, then another pill comes.
  compositor.setCompositing(true);
  // Nothing was shown again since the change, so the controller must have updated the visible pill
  // from the watcher's notice.
  EXPECT_FALSE(overlay.hostingView()->isOpaque());
  // An empty region is how Qt reports that no mask is set: the whole rectangle is the window
  // again, and its corners are see-through.
  EXPECT_TRUE(overlay.panel()->mask().isEmpty());
  overlay.show(OverlayMessage::transcribing());
  EXPECT_FALSE(overlay.hostingView()->isOpaque());
  EXPECT_TRUE(overlay.panel()->mask().isEmpty());
  compositor.setCompositing(false);
  // The way back works without a new show() too: the visible pill gets its shape again as soon as
  // compositing ends.
  EXPECT_EQ(overlay.panel()->mask(), overlay.hostingView()->capsuleRegion());
  // Passing null must also remove the overlay from the old watcher's observers, or that watcher
  // would keep a callback into the overlay.
  overlay.setCompositorWatcher(nullptr);
  EXPECT_TRUE(compositor.observers.empty());
}

TEST(OverlayPillViewTest, ALongSubtitleIsCutToTwoLines) {
  // The phrase has 68 characters and appears on both sides of " -> ", so the subtitle is 140
  // characters long, far more than two lines of the pill hold.
  const QString longWrong = QStringLiteral("a long phrase the recogniser keeps hearing wrongly every single time");
  OverlayPillView view(OverlayMessage::learnedCorrection(longWrong, longWrong), {});
  view.resize(420, 84);
  const QStringList lines = view.subtitleLines();
  ASSERT_EQ(lines.size(), 2);
  // U+2026 is the ellipsis, which tells the user that text was left out.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  EXPECT_LE(view.capsuleRect().width(), 420);
  // With the capsule centred vertically, a top edge inside the view means that the bottom edge is
  // inside as well.
  EXPECT_GE(view.capsuleRect().top(), 0);

  OverlayPillView shortView(OverlayMessage::learnedCorrection("teh", "the"), {});
  shortView.resize(420, 84);
  // A subtitle that fits stays a single line and gets no ellipsis.
  EXPECT_EQ(shortView.subtitleLines(), QStringList{"teh -> the"});
}

// Renders every pill to PNG (for a look: pill-renders/ in the test's working folder) and
// checks what the picture shows: a capsule centred in the panel, dark where the text is not,
// transparent around it.
TEST(OverlayPillViewTest, RendersEachMessageAsACentredDarkCapsule) {
  // The first part doubles as the file name, so it must be unique or a later picture overwrites an
  // earlier one. A few messages, such as pasteFailed and storeNotWritten, appear only here and not
  // in the controller's table above, so their timers and exact texts are not checked there.
  const std::vector<std::pair<QString, OverlayMessage>> messages = {
      {"recording", OverlayMessage::recording()},
      {"modelLoading", OverlayMessage::modelLoading()},
      {"cleaningUp", OverlayMessage::cleaningUp()},
      {"transcribing", OverlayMessage::transcribing()},
      {"clipboardFallback", OverlayMessage::clipboardFallback()},
      {"clipboardFallbackTerminal", OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+Shift+V"))},
      {"clipboardFallbackSelection",
       OverlayMessage::clipboardFallback(QStringLiteral("Shift+Insert"), TextPaster::FallbackReason::notTaken)},
      {"clipboardFallbackKeyboardHeld",
       OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::keyboardHeld)},
      {"clipboardFallbackNotTaken",
       OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::notTaken)},
      {"clipboardFallbackNotTakenCopiedSince",
       OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"),
                                         TextPaster::FallbackReason::notTakenClipboardChanged)},
      {"noSoundDetected", OverlayMessage::noSoundDetected()},
      {"learnedCorrection", OverlayMessage::learnedCorrection("teh", "the")},
      {"pasteFailed", OverlayMessage::pasteFailed(true)},
      {"pasteFailedWithoutHistory", OverlayMessage::pasteFailed(false)},
      {"transcriptionFailedKeptInLab", OverlayMessage::transcriptionFailed(true)},
      {"transcriptionFailed", OverlayMessage::transcriptionFailed(false)},
      {"microphoneUnavailable", OverlayMessage::microphoneUnavailable()},
      {"labRecordingDropped", OverlayMessage::labRecordingDropped()},
      {"copyNotKept", OverlayMessage::copyNotKept()},
      {"copyKeptInPart", OverlayMessage::copyNotKept(true)},
      {"microphoneStartedLate", OverlayMessage::microphoneStartedLate(false)},
      {"microphoneStartedLateNothingCame", OverlayMessage::microphoneStartedLate(true)},
      {"microphoneStoppedEarly", OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::end)},
      {"microphoneMissedPart", OverlayMessage::microphoneMissedAudio(OverlayMessage::MissedAudio::between)},
      {"nothingRecordedServerSilent", OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::serverSilent)},
      {"nothingRecordedMicrophoneSilent",
       OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::microphoneSilent)},
      {"nothingRecordedAudioLost", OverlayMessage::nothingRecorded(OverlayMessage::NothingRecorded::audioLost)},
      {"storeNotWritten", OverlayMessage::storeNotWritten(QStringLiteral("/media/usb-stick/Wendril"),
                                                          QStringLiteral("No space left on device"))},
      {"clipboardFallbackGivenUp",
       OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::givenUp)},
      {"clipboardFallbackSecretNotTyped",
       OverlayMessage::clipboardFallback(QStringLiteral("Ctrl+V"), TextPaster::FallbackReason::secretNotTyped)},
      {"chordHeld", OverlayMessage::chordHeld()},
      {"waitingForProgram", OverlayMessage::waitingForProgram()},
      {"mayHavePastedOlderCopy", OverlayMessage::mayHavePastedOlderCopy()},
      {"mayNotHaveLanded", OverlayMessage::mayNotHaveLanded(true)},
      {"enginesCannotStart",
       OverlayMessage::enginesCannotStart(QStringLiteral("Node.js 18.20.4 is too old: run make build again"))},
  };
  const QString folder = QDir::current().filePath(QStringLiteral("pill-renders"));
  // The result is not checked here; if the folder cannot be made, the save below fails and reports
  // it.
  QDir().mkpath(folder);
  for (const auto& [name, message] : messages) {
    SCOPED_TRACE(name.toStdString());
    OverlayPillView view(message, {});
    view.resize(message.pillSize());
    QImage image(message.pillSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before the alpha checks mean
    // anything.
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps Qt from painting the widget's background
    // first. With it, the corner pixel would not stay transparent.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png"))));

    const QRectF capsule = view.capsuleRect();
    EXPECT_NEAR(capsule.center().x(), message.pillSize().width() / 2.0, 0.5);
    EXPECT_NEAR(capsule.center().y(), message.pillSize().height() / 2.0, 0.5);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    // Just inside the capsule's right end, on its middle line: the 85 % black fill.
    const QPoint fillPoint(int(capsule.right() - capsule.height() / 2), int(capsule.center().y()));
    const QRgb fill = image.pixel(fillPoint);
    // 85 % of 255 is 216.75, so 217 after rounding; the tolerance allows for rounding in the
    // painting.
    EXPECT_NEAR(qAlpha(fill), 217, 2);
    // The three channels together stay near zero, so a light text pixel at this point would fail
    // the check.
    EXPECT_LT(qRed(fill) + qGreen(fill) + qBlue(fill), 10);
    // The padding and the indicator: the capsule holds 16 px, the indicator, 10 px and the text.
    EXPECT_GT(capsule.width(),
              2 * OverlayPillView::horizontalPadding + OverlayPillView::dotDiameter + OverlayPillView::rowSpacing);
    EXPECT_LE(capsule.height(), message.pillSize().height());

    // Without a compositor: solid, and nothing outside the capsule's shape.
    view.setOpaque(true);
    QImage opaque(message.pillSize(), QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::transparent);
    view.render(&opaque, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(opaque.save(QDir(folder).filePath(name + QStringLiteral("-opaque.png"))));
    EXPECT_EQ(qAlpha(opaque.pixel(1, 1)), 0);
    // Compared exactly, unlike the translucent fill, because a solid colour leaves no blending to
    // round.
    EXPECT_EQ(opaque.pixel(fillPoint), OverlayPillView::opaqueFill.rgba());
    // The controller uses this region as the window's mask, so anything painted outside it would
    // be cut off on screen.
    const QRegion shape = view.capsuleRegion();
    for (int x = 0; x < opaque.width(); ++x) {
      for (int y = 0; y < opaque.height(); ++y) {
        if (!shape.contains(QPoint(x, y))) {
          // Fatal, so the first stray pixel ends the test with its position; a 420 by 84 picture
          // has 35,280 pixels that could each report a failure.
          ASSERT_EQ(qAlpha(opaque.pixel(x, y)), 0) << x << "," << y;
        }
      }
    }
  }
}
