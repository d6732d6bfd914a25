#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include "FakeChatBackend.h"
#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatPanel.h"
#include "assistant/FennowChatSession.h"
#include "assistant/FennowChatWindowController.h"
#include "assistant/TrelloOutcome.h"
#include "support/FakeCompositorWatcher.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"

using namespace wendril;
using namespace wendril::test;

namespace {

class FennowChatWindowControllerTest : public testing::Test {
 protected:
  FennowChatWindowControllerTest() {
    controller.mainScreenFrame = [] { return std::optional<QRect>(QRect(0, 0, 1280, 800)); };
  }

  // Shows the panel for a running recording.
  void showRecording() {
    session.setIsRecording(true);
    controller.show(session);
  }
  // Lets the fade run `seconds` on the clock.
  void advance(double seconds) {
    clock.advance(seconds);
    controller.stepFade();
  }
  void fadeOut() {
    controller.minimize();
    advance(FennowChatWindowController::fadeSeconds);
  }

  ManualClock clock;
  FakePasteboard pasteboard;
  FennowChatWindowController controller{pasteboard, clock};
  std::shared_ptr<FakeChatBackend> backend = std::make_shared<FakeChatBackend>();
  FennowChatSession session{[](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [this]() -> std::shared_ptr<FennowChatBackend> { return backend; }};
};

TEST_F(FennowChatWindowControllerTest, TheFirstShowCreatesAFramelessPanelAboveTheScreensCentre) {
  showRecording();
  QWidget* panel = controller.window();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(controller.isMinimized());
  EXPECT_DOUBLE_EQ(controller.alpha(), 1.0);
  const Qt::WindowFlags flags = panel->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(controller.view()->width(), ContextBubbleView::bubbleWidth);
  const QRect frame = panel->geometry();
  EXPECT_NEAR(frame.x() + frame.width() / 2.0, 640, 1);
  EXPECT_NEAR(frame.y() + frame.height() / 2.0, 400 - FennowChatWindowController::raiseAboveCentre, 1);
}

TEST_F(FennowChatWindowControllerTest, WithoutAScreenThePanelOpensAtTheOrigin) {
  controller.mainScreenFrame = [] { return std::optional<QRect>(); };
  showRecording();
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_EQ(controller.window()->pos(), QPoint(0, 0));
  EXPECT_TRUE(controller.window()->isVisible());
}

TEST_F(FennowChatWindowControllerTest, ShowingAVisiblePanelKeepsItAndStartsNoFade) {
  showRecording();
  QWidget* panel = controller.window();
  controller.show(session);
  controller.restore();
  EXPECT_EQ(controller.window(), panel);
  EXPECT_FALSE(controller.isFading());
  EXPECT_DOUBLE_EQ(controller.alpha(), 1.0);
}

TEST_F(FennowChatWindowControllerTest, RestoreOrMinimizeWithoutAPanelDoNothing) {
  controller.restore();
  controller.minimize();
  EXPECT_FALSE(controller.windowShouldClose());
  EXPECT_EQ(controller.window(), nullptr);
  EXPECT_FALSE(controller.isMinimized());
}

TEST_F(FennowChatWindowControllerTest, MinimizeFadesOutEasingInThenHides) {
  showRecording();
  controller.minimize();
  EXPECT_TRUE(controller.isFading());
  advance(0.15);
  // Ease in: at half time more than half the opacity is left.
  EXPECT_GT(controller.alpha(), 0.5);
  EXPECT_LT(controller.alpha(), 1.0);
  EXPECT_TRUE(controller.window()->isVisible());
  EXPECT_FALSE(controller.isMinimized());
  advance(0.15);
  EXPECT_DOUBLE_EQ(controller.alpha(), 0.0);
  EXPECT_FALSE(controller.window()->isVisible());
  EXPECT_TRUE(controller.isMinimized());
  EXPECT_FALSE(controller.isFading());
}

TEST_F(FennowChatWindowControllerTest, ShowAndRestoreFadeAMinimizedPanelBackIn) {
  for (const bool byRestore : {false, true}) {
    SCOPED_TRACE(byRestore ? "restore" : "show");
    showRecording();
    fadeOut();
    ASSERT_TRUE(controller.isMinimized());
    QWidget* panel = controller.window();
    if (byRestore) {
      controller.restore();
    } else {
      controller.show(session);
    }
    EXPECT_EQ(controller.window(), panel);
    EXPECT_FALSE(controller.isMinimized());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_DOUBLE_EQ(controller.alpha(), 0.0);
    advance(0.15);
    // Ease out: past half the opacity at half time.
    EXPECT_GT(controller.alpha(), 0.5);
    advance(0.15);
    EXPECT_DOUBLE_EQ(controller.alpha(), 1.0);
    EXPECT_FALSE(controller.isFading());
  }
}

TEST_F(FennowChatWindowControllerTest, AShowOrRestoreDuringAFadeOutKeepsThePanel) {
  for (const bool byRestore : {false, true}) {
    SCOPED_TRACE(byRestore ? "restore" : "show");
    showRecording();
    controller.minimize();
    advance(0.2);
    const double faded = controller.alpha();
    ASSERT_LT(faded, 1.0);
    if (byRestore) {
      controller.restore();
    } else {
      controller.show(session);
    }
    advance(0.1);
    advance(0.2);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_FALSE(controller.isMinimized());
    EXPECT_DOUBLE_EQ(controller.alpha(), 1.0);
  }
}

TEST_F(FennowChatWindowControllerTest, ClosingThePanelFadesItOutInsteadAndKeepsTheWindow) {
  showRecording();
  QWidget* panel = controller.window();
  EXPECT_FALSE(controller.windowShouldClose());
  QCloseEvent close;
  QCoreApplication::sendEvent(panel, &close);
  EXPECT_FALSE(close.isAccepted());
  EXPECT_TRUE(panel->isVisible());
  advance(FennowChatWindowController::fadeSeconds);
  EXPECT_TRUE(controller.isMinimized());
  EXPECT_EQ(controller.window(), panel);
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(FennowChatWindowControllerTest, TheViewsClosuresReachTheSessionThePasteboardAndTrello) {
  QList<QString> cards;
  controller.onSendToTrello = [&](const QString& command, const std::optional<QString>&) { cards.append(command); };
  showRecording();
  ContextBubbleView* view = controller.view();

  pasteboard.writeItems({{{"image/png", QByteArray("png")}, {"text/html", QByteArray("<b>x</b>")}}});
  view->onCopyBundle(QStringLiteral("**Command:** hi"));
  EXPECT_EQ(pasteboard.items.size(), 1);
  EXPECT_EQ(pasteboard.plainText(), "**Command:** hi");
  EXPECT_EQ(pasteboard.types(0), QStringList{"text/plain"});

  view->onSendToTrello(QStringLiteral("card"), std::nullopt);
  EXPECT_EQ(cards, QStringList{"card"});

  view->onSendToWendril(QStringLiteral("question"), QStringLiteral("context"));
  ASSERT_EQ(backend->calls.size(), 1);
  EXPECT_TRUE(backend->calls[0].prompt.endsWith("[Screen context from frontmost window]\ncontext\n\nquestion"));
  backend->reply(0, "answer");

  view->onMinimize();
  EXPECT_TRUE(controller.isFading());
}

TEST_F(FennowChatWindowControllerTest, TrelloIsAskedAgainEachTimeThePanelShows) {
  bool configured = false;
  int asked = 0;
  controller.isTrelloConfigured = [&] {
    ++asked;
    return configured;
  };
  showRecording();
  EXPECT_FALSE(controller.view()->isTrelloConfigured());
  configured = true;
  controller.restore();
  EXPECT_TRUE(controller.view()->isTrelloConfigured());
  fadeOut();
  configured = false;
  controller.show(session);
  EXPECT_FALSE(controller.view()->isTrelloConfigured());
  EXPECT_EQ(asked, 3);
}

// That the keyboard really stays with the user's window is seen under X11 (the offscreen
// platform activates every window it shows): ChatPanelX11Tests.
TEST_F(FennowChatWindowControllerTest, ThePanelMayNotTakeTheFocusWhileRecordingAndMayFromTheReviewOn) {
  showRecording();
  auto* panel = static_cast<FennowChatPanel*>(controller.window());
  EXPECT_FALSE(panel->acceptsFocus());
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  session.setIsRecording(false);
  session.setIsTranscribing(true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->acceptsFocus());
  session.setIsTranscribing(false);
  session.setCapturedCommand(QStringLiteral("what is this"));
  session.setIsReviewingContext(true);
  controller.restore();
  EXPECT_TRUE(panel->acceptsFocus());
  EXPECT_FALSE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  // The same window throughout: changing whether it takes the focus does not re-create it.
  EXPECT_EQ(controller.window(), panel);
  session.setIsReviewingContext(false);
  session.setIsRecording(true);
  controller.show(session);
  EXPECT_FALSE(panel->acceptsFocus());
}

TEST_F(FennowChatWindowControllerTest, ThePanelIsTranslucentOnlyWhileACompositorRuns) {
  FakeCompositorWatcher compositor(false);
  controller.setCompositorWatcher(&compositor);
  showRecording();
  auto* panel = static_cast<FennowChatPanel*>(controller.window());
  const auto shaped = [&] { return panel->mask().boundingRect() == controller.view()->geometry(); };
  EXPECT_FALSE(panel->isTranslucent());
  EXPECT_TRUE(shaped());
  compositor.setCompositing(true);
  EXPECT_TRUE(panel->isTranslucent());
  EXPECT_TRUE(panel->mask().isEmpty());
  compositor.setCompositing(false);
  EXPECT_FALSE(panel->isTranslucent());
  // The shape follows the bubble's height.
  session.setIsRecording(false);
  session.setCapturedCommand(QStringLiteral("a longer review with room for its actions"));
  session.setIsReviewingContext(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shaped());
  controller.setCompositorWatcher(nullptr);
  EXPECT_TRUE(compositor.observers.empty());
}

class ChatPanelTrelloOutcomeTest : public FennowChatWindowControllerTest {
 protected:
  ChatPanelTrelloOutcomeTest() {
    controller.isTrelloConfigured = [] { return true; };
    controller.debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
  }
  // Reviews `command`, picks Trello and lets the panel fade out, as the user does.
  void sendToTrello() {
    showRecording();
    controller.view()->scheduler = &scheduler;
    session.setIsRecording(false);
    session.setCapturedCommand(command);
    session.setIsReviewingContext(true);
    controller.restore();
    QCoreApplication::processEvents();
    controller.view()->sendBundleToTrello(command, std::nullopt);
    advance(FennowChatWindowController::fadeSeconds);
    ASSERT_TRUE(controller.isMinimized());
  }

  const QString command = QStringLiteral("add call the printer guy to trello");
  FakeScheduler scheduler;
  QStringList logLines;
};

TEST_F(ChatPanelTrelloOutcomeTest, ACreatedCardComesBackAsANoticeThatEndsTheReviewAndGoes) {
  sendToTrello();
  controller.showTrelloOutcome({TrelloOutcome::Kind::created, command, "Call the printer guy", std::nullopt, {}});
  EXPECT_FALSE(controller.isMinimized());
  EXPECT_TRUE(controller.window()->isVisible());
  ASSERT_TRUE(controller.view()->notice());
  EXPECT_EQ(controller.view()->notice()->title, "Added to Trello");
  EXPECT_FALSE(session.isReviewingContext());
  EXPECT_FALSE(session.capturedCommand());
  advance(FennowChatWindowController::fadeSeconds);
  EXPECT_DOUBLE_EQ(controller.alpha(), 1.0);

  scheduler.runAll();
  EXPECT_FALSE(controller.view()->notice());
  EXPECT_TRUE(controller.isFading());
  advance(FennowChatWindowController::fadeSeconds);
  EXPECT_TRUE(controller.isMinimized());
  // The panel says it; the kept log never has the user's words.
  for (const QString& line : logLines) EXPECT_FALSE(line.contains("printer")) << line.toStdString();
}

TEST_F(ChatPanelTrelloOutcomeTest, AProblemComesBackWithTheReviewToTryAgainAndStays) {
  for (const TrelloOutcome::Kind kind : {TrelloOutcome::Kind::noListFound, TrelloOutcome::Kind::failed}) {
    sendToTrello();
    controller.showTrelloOutcome({kind, command, "Call the printer guy", std::nullopt,
                                  TrelloError{TrelloError::Kind::apiError, "invalid token"}});
    EXPECT_FALSE(controller.isMinimized());
    ASSERT_TRUE(controller.view()->notice());
    EXPECT_TRUE(controller.view()->notice()->isProblem);
    EXPECT_TRUE(session.isReviewingContext());
    EXPECT_EQ(session.capturedCommand(), command);
    scheduler.runAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.view()->notice());
    EXPECT_EQ(controller.view()->shownState(), ContextBubbleView::BubbleState::review);
    controller.view()->clearNotice();
  }
}

TEST_F(ChatPanelTrelloOutcomeTest, ANewerReviewIsNotEndedByAnOlderCardAndNoPanelMeansNothingToShow) {
  FennowChatWindowController fresh{pasteboard, clock};
  fresh.showTrelloOutcome({TrelloOutcome::Kind::created, command, "X", std::nullopt, {}});
  EXPECT_EQ(fresh.window(), nullptr);

  sendToTrello();
  session.setCapturedCommand(QStringLiteral("a newer command"));
  controller.showTrelloOutcome({TrelloOutcome::Kind::created, command, "Call the printer guy", std::nullopt, {}});
  EXPECT_TRUE(session.isReviewingContext());
  EXPECT_EQ(session.capturedCommand(), QStringLiteral("a newer command"));
}

}  // namespace
