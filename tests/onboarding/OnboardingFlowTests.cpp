/*
 * Drives the onboarding window from opening to completion and checks the text shown by the closing
 * step and the cleanup transcript. The controller creates its window after `show` returns, so the
 * tests spin the event loop until it exists. Closing merely hides the window and keeps its step,
 * while finishing stores the completion flag, drops the window and then calls back. Widgets
 * released this way are deleted later, which is why some tests flush the pending deletions before
 * checking pointers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "OnboardingRig.h"
#include "app/Eventually.h"
#include "app/SettingsKeys.h"
#include "onboarding/CleanupTranscriptView.h"
#include "onboarding/CleanupTranscriptWindowController.h"
#include "onboarding/DoneStep.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWindowController.h"
#include "onboarding/PromptEditorController.h"
#include "onboarding/SetupStep.h"
#include "onboarding/TryItController.h"
#include "onboarding/TryItStep.h"
#include "onboarding/WelcomeStep.h"

namespace wendril {
namespace {

using test::OnboardingRig;

// Deferred deletes are not handled by plain event processing outside an event loop, so they are
// sent explicitly here.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class OnboardingFlowTest : public ::testing::Test {
 protected:
  bool completed() {
    return rig.appState().cleanupSettingsDefaults.boolValue(settingsKeys::onboardingCompleted, false);
  }
  // Shows the window the way the app does: `show` returns first, the window follows.
  QWidget* showWindow() {
    // The callback copies the flag and the window pointer at the moment it runs. Checking them
    // afterwards could not show in which order things happened.
    controller.show(rig.appState(), [this] {
      ++completions;
      flagWhenCompleted = completed();
      windowWhenCompleted = controller.window();
    });
    // This also holds on a second call: the old window is let go before `show` returns, and the
    // new one comes later.
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return controller.window() != nullptr; }));
    return controller.window();
  }

  OnboardingRig rig;
  // Built from the rig's services, so it has to come after `rig` and is destroyed before it.
  OnboardingWindowController controller{rig.services()};
  int completions = 0;
  bool flagWhenCompleted = false;
  // A non-null marker that is never dereferenced. Finding null here later proves that the callback
  // ran and saw no window.
  QWidget* windowWhenCompleted = reinterpret_cast<QWidget*>(1);
};

TEST_F(OnboardingFlowTest, OpensAFixedWindowAtTheWelcomeAndGetStartedShowsSetupAtOnce) {
  QWidget* window = showWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Wendril");
  EXPECT_EQ(window->size(), QSize(480, 620));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  OnboardingView* view = controller.view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->currentStep(), 1);

  qobject_cast<WelcomeStep*>(view->stepView())->getStartedButton()->click();
  EXPECT_EQ(view->currentStep(), 2);
  EXPECT_NE(qobject_cast<SetupStep*>(view->stepView()), nullptr);
  EXPECT_TRUE(view->stepView()->isVisible());
}

TEST_F(OnboardingFlowTest, FinishingRecordsCompletionBeforeTheWindowClosesAndCompletesOnce) {
  showWindow();
  // A `QPointer` turns null when its widget is destroyed, so it can tell a window the controller
  // has let go from one that is really deleted.
  QPointer<QWidget> window = controller.window();
  controller.view()->setCurrentStep(4);
  auto* done = qobject_cast<DoneStep*>(controller.view()->stepView());
  ASSERT_NE(done, nullptr);
  done->startButton()->click();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(flagWhenCompleted);
  EXPECT_EQ(windowWhenCompleted, nullptr);
  EXPECT_EQ(controller.window(), nullptr);
  flushDeletes();
  EXPECT_TRUE(window.isNull());
}

TEST_F(OnboardingFlowTest, ClosingOnlyHidesAndRaisingBringsBackTheSameStep) {
  QWidget* window = showWindow();
  controller.view()->setCurrentStep(3);
  window->close();
  // If closing had scheduled the window for deletion, it would be destroyed here and the checks
  // below would fail.
  flushDeletes();
  EXPECT_EQ(controller.window(), window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(completed());
  EXPECT_EQ(completions, 0);
  // The try-it step stopped listening when the window went.
  auto* tryIt = qobject_cast<TryItStep*>(controller.view()->stepView());
  ASSERT_NE(tryIt, nullptr);
  EXPECT_EQ(tryIt->controller().hotkeyMonitor(), nullptr);

  controller.raiseWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.view()->currentStep(), 3);
  // Showing the window again starts listening anew, and the step must hold the most recently
  // created monitor.
  EXPECT_EQ(tryIt->controller().hotkeyMonitor(), rig.monitors.back());
}

TEST_F(OnboardingFlowTest, ANewShowReplacesTheWindowWithOneAtTheFirstStep) {
  // Held weakly because the second `showWindow` call replaces this window. A raw pointer would
  // dangle after the flush.
  QPointer<QWidget> first = showWindow();
  controller.view()->setCurrentStep(2);
  QWidget* second = showWindow();
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(controller.view()->currentStep(), 1);
}

TEST_F(OnboardingFlowTest, RaisingBeforeAnyWindowDoesNothing) {
  controller.raiseWindow();
  EXPECT_EQ(controller.window(), nullptr);
}

TEST_F(OnboardingFlowTest, AnyOtherStepNumberShowsNothing) {
  OnboardingView view(rig.appState(), {}, rig.services());
  view.setCurrentStep(7);
  // Comparing the meta object demands exactly a plain `QWidget`. A `qobject_cast` would accept any
  // step as well.
  EXPECT_EQ(view.stepView()->metaObject(), &QWidget::staticMetaObject);
}

TEST(DoneStepTest, ThePanelClockHasWeekdayMonthDayAndTimeInTheLocalesOrderButNoYearOrSeconds) {
  const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 42));
  const QString us = DoneStep::panelClockText(when, QLocale(QLocale::English, QLocale::UnitedStates));
  // The prefix stops at the minutes because the kind of space before PM depends on the locale
  // data.
  EXPECT_TRUE(us.startsWith("Thu, Mar 5, 2:07")) << us.toStdString();
  EXPECT_TRUE(us.endsWith("PM"));
  // Day before month and a 24-hour clock where the locale writes them so.
  EXPECT_EQ(DoneStep::panelClockText(when, QLocale(QLocale::German, QLocale::Germany)), "Do., 5. März, 14:07");
  for (const QString& text : {us, DoneStep::panelClockText(when, QLocale(QLocale::German, QLocale::Germany))}) {
    EXPECT_FALSE(text.contains("2026"));
    // The seconds are 42 because those digits occur nowhere else in the expected text, so a match
    // could only come from them.
    EXPECT_FALSE(text.contains("42"));
  }
}

TEST(EditorWindowControllersTest, StartWithoutWindowsAndTurnACloseIntoAHide) {
  PromptEditorController prompt;
  CleanupTranscriptWindowController transcript;
  EXPECT_TRUE(prompt.window.isNull());
  EXPECT_TRUE(transcript.window.isNull());
  EXPECT_TRUE(transcript.hostingController.isNull());
  for (QObject* delegate : std::initializer_list<QObject*>{&prompt, &transcript}) {
    QWidget window;
    window.installEventFilter(delegate);
    window.show();
    // `close` returns false because the filter refuses the close event, yet the window is hidden
    // all the same. Showing it again must work, since the same widget is reused.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_TRUE(window.isVisible());
  }
}

TEST(CleanupTranscriptViewTest, ShowsWhatWasSentAndWhatCameBack) {
  // Empty parts keep the heading and the line breaks, so the layout does not depend on the
  // content.
  EXPECT_EQ(CleanupTranscriptView::sentText("", ""), "System prompt:\n\n\n");
  EXPECT_EQ(CleanupTranscriptView::sentText("Fix it.", "teh cat"), "System prompt:\nFix it.\n\nteh cat");
  EXPECT_EQ(CleanupTranscriptView::returnedText(std::nullopt), CleanupTranscriptView::fallbackText);
  // An empty answer is still an answer and is shown as it is. Only a missing one gets the fallback
  // text.
  EXPECT_EQ(CleanupTranscriptView::returnedText(QString()), QString());
  int closes = 0;
  CleanupTranscriptView view("Fix it.", "teh cat", std::nullopt, [&] { ++closes; });
  EXPECT_EQ(view.returnedBody()->text(), CleanupTranscriptView::fallbackText);
  view.doneButton()->click();
  EXPECT_EQ(closes, 1);
  EXPECT_GE(view.minimumWidth(), 700);
  EXPECT_GE(view.minimumHeight(), 560);
}

}  // namespace
}  // namespace wendril
