/*
 * Draws the chat panel in the states a user meets, from recording through review and answers to
 * Trello outcomes, and saves the pictures under renders/chat-panel for people to look at. The
 * tests put a real session into a state through its setters or a fake backend's replies, let the
 * window controller show it, and call render, which draws the panel with and without compositing.
 * Only a few pixels and labels are checked; the pictures are not compared with stored ones. A
 * manual clock, and fake schedulers where labels or outcomes are timed, keep a state in place
 * while it is drawn.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLinearGradient>

#include "ChatPanelRig.h"
#include "assistant/FennowChatPanel.h"
#include "assistant/FennowChatWindowController.h"
#include "assistant/TrelloOutcome.h"
#include "support/FakeCompositorWatcher.h"
#include "support/FakePasteboard.h"
#include "support/ManualClock.h"
#include "support/ScopedDataDir.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// A stand-in screenshot: a window-like picture with a title bar and some lines of text.
QImage windowPicture(const QColor& tint, const QString& title) {
  QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 320, 200);
  gradient.setColorAt(0, tint.lighter(160));
  gradient.setColorAt(1, tint);
  painter.fillRect(image.rect(), gradient);
  painter.fillRect(QRect(0, 0, 320, 28), tint.darker(150));
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(16);
  painter.setFont(font);
  painter.drawText(QRect(10, 0, 300, 28), Qt::AlignVCenter, title);
  // Six bars, with tops from y = 44 to 164 and widths of 200, 230 and 260 in turn, so they stay
  // inside the 320 by 200 picture.
  for (int i = 0; i < 6; ++i)
    painter.fillRect(QRect(16, 44 + i * 24, 200 + (i % 3) * 30, 10), QColor(255, 255, 255, 150));
  painter.end();
  // Set only after painting: with a ratio of 2 a painter would scale the coordinates above, and
  // the drawing would run off the picture. The result counts as 160 by 100 in logical units.
  image.setDevicePixelRatio(2.0);
  return image;
}

// Holds a controller and a session whose backend answers only when a test calls reply. The session
// asks for the backend through a closure, and the transcriber closure returns no text, so tests
// set the captured command themselves.
class ChatPanelRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    controller.setCompositorWatcher(&compositor);
    controller.mainScreenFrame = [] { return std::optional<QRect>(QRect(0, 0, 1280, 800)); };
    // Reads the member at the time of the call, so a test can switch Trello off after SetUp.
    controller.isTrelloConfigured = [this] { return trelloConfigured; };
    folder = QDir::current().filePath(QStringLiteral("renders/chat-panel"));
    QDir().mkpath(folder);
  }

  // Saves the whole panel as it looks with a compositing manager (`name`.png, shadow included)
  // and without one (`name`-opaque.png, the window's shape only), and checks that the bubble
  // is not empty in either.
  void render(const QString& name) {
    for (const bool compositing : {true, false}) {
      SCOPED_TRACE(compositing ? "translucent" : "opaque");
      // The last round leaves compositing off; the next render call turns it on again before
      // drawing.
      compositor.setCompositing(compositing);
      ChatPanelRig::settle();
      QWidget* panel = controller.window();
      // A failed ASSERT leaves only render, not the test that called it.
      ASSERT_NE(panel, nullptr);
      const QImage image = renderWidget(*panel);
      EXPECT_TRUE(
          image.save(QDir(folder).filePath(name + (compositing ? QString() : QStringLiteral("-opaque")) + ".png")));
      // A shaped window is drawn from its shape's corner.
      const QPoint origin = compositing ? QPoint() : panel->mask().boundingRect().topLeft();
      // Without compositing the mask's rectangle equals the bubble's geometry, so the bubble lands
      // at (0, 0) and pixel (1, 1) below is in its corner.
      const QRect bubble = controller.view()->geometry().translated(-origin);
      // The bubble's dark fill, in its left margin.
      const QRgb fill = image.pixel((bubble.topLeft() + QPoint(8, bubble.height() / 2)) * 2);
      // A blank picture also has red 0, so the dark colour proves something only together with
      // full opacity.
      EXPECT_EQ(qAlpha(fill), 255);
      EXPECT_LT(qRed(fill), 60);
      if (!compositing) {
        // Nothing but the rounded bubble: its corner is left to the desktop.
        EXPECT_EQ(panel->mask().boundingRect(), controller.view()->geometry());
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
        // The middle of the top edge must be solid, which shows that the mask cuts the corner and
        // not the whole edge.
        EXPECT_EQ(qAlpha(image.pixel(QPoint(bubble.width() / 2, 1) * 2)), 255);
      }
    }
  }

  // Comes first in the tests: they use the controller's view and window only after show has been
  // called.
  void startRecording() {
    session.setIsRecording(true);
    controller.show(session);
  }

  ManualClock clock;
  FakePasteboard pasteboard;
  FakeCompositorWatcher compositor{true};
  FennowChatWindowController controller{pasteboard, clock};
  bool trelloConfigured = true;
  std::shared_ptr<FakeChatBackend> backend = std::make_shared<FakeChatBackend>();
  FennowChatSession session{[](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [this]() -> std::shared_ptr<FennowChatBackend> { return backend; }};
  QString folder;
  ScopedDataDir dataDir;
};

TEST_F(ChatPanelRenderTest, RecordingAndTranscribing) {
  startRecording();
  render(QStringLiteral("recording"));
  session.setCapturedScreenshots(
      {windowPicture(QColor(40, 90, 160), "Firefox"), windowPicture(QColor(60, 60, 60), "Terminal")});
  render(QStringLiteral("recording-two-contexts"));
  EXPECT_EQ(controller.view()->shownState(), ContextBubbleView::BubbleState::recording);
  session.setIsRecording(false);
  session.setIsTranscribing(true);
  render(QStringLiteral("transcribing"));
}

TEST_F(ChatPanelRenderTest, ReviewWithChipsAndThumbnails) {
  startRecording();
  session.setCapturedAppNames({"Firefox", "Terminal", "Text Editor"});
  session.setCapturedScreenshots({windowPicture(QColor(40, 90, 160), "Firefox"),
                                  windowPicture(QColor(60, 60, 60), "Terminal"),
                                  windowPicture(QColor(120, 70, 40), "Text Editor")});
  const QString context = QStringLiteral(
      "Quarterly report — draft 3\nhttps://docs.example.com/reports/q3-draft-3?view=edit&section=summary\n"
      "Revenue grew 12 % over the quarter.\nOpen questions: hiring plan, travel budget\n\n---\n\n"
      "$ make test\n112 tests passed, 2 failed");
  session.setCapturedWindows({{"Firefox", std::nullopt, context}});
  session.setIsRecording(false);
  session.setCapturedCommand(QStringLiteral("Make a Trello card to follow up on the two failing tests in the report"));
  session.setCapturedScreenContext(context);
  session.setIsReviewingContext(true);
  controller.restore();
  render(QStringLiteral("review"));
  // This command asks for a Trello card and Trello is configured; the review must open with action
  // 1 selected.
  EXPECT_EQ(controller.view()->selectedActionIndex(), 1);

  controller.view()->removeContextChip(ContextBubbleView::urlChipKey);
  render(QStringLiteral("review-link-removed"));
}

TEST_F(ChatPanelRenderTest, ReviewWithoutContextOrTrello) {
  // Must come before the panel is shown and the review opened, so that both see Trello as not set
  // up.
  trelloConfigured = false;
  startRecording();
  session.setIsRecording(false);
  session.setCapturedCommand(QStringLiteral("What is the capital of Australia?"));
  session.setIsReviewingContext(true);
  controller.restore();
  render(QStringLiteral("review-plain"));
}

TEST_F(ChatPanelRenderTest, ThinkingResponseAndSavedThread) {
  startRecording();
  session.setIsRecording(false);
  session.send(QStringLiteral("Summarise the release notes in two bullet points"), std::nullopt);
  // The request stays open until reply is called, so the waiting state can be drawn at leisure.
  // The number given to reply is the position of the send, starting at 0.
  render(QStringLiteral("thinking"));
  backend->reply(0, QStringLiteral("- **Faster start-up**: the app opens in half the time.\n- Fixed a crash when "
                                   "saving notes with `emoji` titles. See [the notes](https://example.com/notes)."));
  render(QStringLiteral("response"));

  session.send(QStringLiteral("And what about the known issues?"), std::nullopt);
  backend->reply(1, QStringLiteral("Only one: the *tray icon* may appear twice after a restart."));
  FakeScheduler scheduler;
  // The label goes back only when this scheduler is run, so the event processing inside render
  // cannot take "Saved!" away before it is drawn.
  controller.view()->scheduler = &scheduler;
  // Fixes the day, so that the folder blocked further down is the one the view will save into.
  controller.view()->now = [] { return QDateTime(QDate(2026, 3, 9), QTime(12, 0)); };
  controller.view()->saveAsNote();
  EXPECT_EQ(controller.view()->saveNoteLabel(), "Saved!");
  render(QStringLiteral("thread-saved"));

  // A file where today's folder should be: the save fails and says so.
  scheduler.runAll();
  const QString today = dataDir.filePath("2026-03-09");
  // The first save made this folder, and a file cannot be created under the name of an existing
  // folder.
  QDir(today).removeRecursively();
  QFile blocker(today);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  controller.view()->saveAsNote();
  EXPECT_EQ(controller.view()->saveNoteLabel(), "Not saved");
  render(QStringLiteral("thread-not-saved"));
}

TEST_F(ChatPanelRenderTest, TrelloOutcomes) {
  startRecording();
  FakeScheduler scheduler;
  controller.view()->scheduler = &scheduler;
  const QString command = QStringLiteral("Add a Trello card to call the printer guy on Monday");
  // Brings the panel back to an open review, the state from which the Trello outcomes below start.
  const auto review = [&] {
    session.setIsRecording(false);
    session.setCapturedCommand(command);
    session.setIsReviewingContext(true);
    controller.restore();
  };
  review();
  controller.view()->sendBundleToTrello(command, std::nullopt);
  // The fade is measured on the manual clock and does not advance by itself; moving the clock by
  // the full length and stepping once brings it to its end.
  clock.advance(FennowChatWindowController::fadeSeconds);
  controller.stepFade();

  controller.showTrelloOutcome(
      {TrelloOutcome::Kind::created, command, "Call the printer guy on Monday", "https://trello.com/c/x1", {}});
  clock.advance(FennowChatWindowController::fadeSeconds);
  controller.stepFade();
  render(QStringLiteral("trello-created"));
  // Runs what is still scheduled from the first outcome, so that it cannot go off during the next
  // review.
  scheduler.runAll();

  review();
  controller.showTrelloOutcome({TrelloOutcome::Kind::noListFound, command, "Call the printer guy", {}, {}});
  render(QStringLiteral("trello-no-list"));

  // Shown straight after the previous outcome without a new review, so it has to replace what the
  // panel says. Only this outcome carries an error; only the created one carries a link.
  controller.showTrelloOutcome({TrelloOutcome::Kind::failed,
                                command,
                                "Call the printer guy",
                                {},
                                TrelloError{TrelloError::Kind::apiError, "invalid token"}});
  render(QStringLiteral("trello-error"));
}

}  // namespace
