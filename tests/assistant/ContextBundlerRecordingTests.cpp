/*
 * Runs the recorder of context bundles against fakes for windows, clicks, time, audio and the chat
 * panel, so that a test decides what is in front, when the click delay passes and when a
 * screenshot arrives. The start captures the front window, so a test focuses one first; later
 * clicks capture others. Names, images and texts gather in the session until the stop, when the
 * texts are joined in order and the review opens with the transcribed command. The stop returns
 * before that work is done, so tests wait for the panel's restore count.
 */
#include <gtest/gtest.h>

#include <QPromise>

#include "FakeChatWindowController.h"
#include "assistant/ContextBundlerRecording.h"
#include "assistant/FennowChatSession.h"
#include "support/Await.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeLeftClickMonitor.h"
#include "support/FakeScheduler.h"
#include "support/FakeWindowList.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

constexpr qint64 ownPid = 4242;

// A recorder whose start can fail and whose stop hands back fixed samples.
class FakeChatRecorder final : public ChatAudioRecorder {
 public:
  // The counter belongs to the fixture, not to the recorder: makeRecorder builds a new recorder on
  // each call, and the count has to outlive it.
  FakeChatRecorder(std::optional<QString> startError, int* stops) : startError(std::move(startError)), stops(stops) {}
  std::optional<QString> start() override { return startError; }
  QCoro::Task<std::vector<float>> stop() override {
    ++*stops;
    co_return std::vector<float>(1600, 0.1f);
  }

 private:
  std::optional<QString> startError;
  int* stops;
};

struct Window {
  qint32 pid;
  QString bundle;
  QString name;
  QString title;
};

class ContextBundlerRecordingTest : public testing::Test {
 protected:
  // The callbacks read the fixture's fields when called, not when set up, so a test can change the
  // start error, the chat switch or the screen context switch between two recordings.
  ContextBundlerRecordingTest() {
    session.debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
    ContextBundlerRecording::Services services;
    services.session = [this]() -> FennowChatSession& { return session; };
    services.windowController = &panel;
    services.makeRecorder = [this] { return std::make_unique<FakeChatRecorder>(recorderStartError, &recorderStops); };
    services.frontmost = &frontmost;
    services.windowList = &windowList;
    services.captureFrontmostWindow = [this] {
      auto promise = std::make_shared<QPromise<WindowImage>>();
      promise->start();
      screenshots.append(promise);
      // The promise is kept so that a test can answer it later by index, in order of capture.
      // Without holdCaptures it is finished here, before the future is handed out, which works
      // because a QPromise keeps its result for a future taken afterwards.
      if (!holdCaptures) answerScreenshot(screenshots.size() - 1);
      return promise->future();
    };
    services.readFrontmostWindowText = [this] {
      // The text is ready at once and follows the focused title, so only the screenshot can hold a
      // capture up: "Docs" gives "Docs text".
      return QtFuture::makeReadyFuture(std::optional<OCRContext>(OCRContext{currentTitle + " text"}));
    };
    services.clickMonitor = &clicks;
    services.scheduler = &scheduler;
    services.ownProcessID = ownPid;
    bundler = std::make_unique<ContextBundlerRecording>(std::move(services));
    bundler->fennowChatEnabled = [this] { return chatEnabled; };
    bundler->hasChatApiKey = [] { return true; };
    bundler->includeScreenContext = [this] { return includeScreenContext; };
    bundler->updateHotkeyBindings = [this] { ++bindingUpdates; };
    bundler->playStartSound = [this] { sounds.append("start"); };
    bundler->playStopSound = [this] { sounds.append("stop"); };
    bundler->debugLogger = [this](DebugLogCategory, const QString& line) { logLines.append(line); };
  }

  // Changes the front application, the window list and the title behind the text reading together,
  // so that a capture finds them in agreement. An empty bundle becomes nullopt, an application
  // without an identity.
  void focus(const Window& window) {
    frontmost.application =
        RunningApplication{window.pid, window.bundle.isEmpty() ? std::nullopt : std::optional(window.bundle)};
    WindowInfo info;
    info.ownerProcessId = window.pid;
    info.ownerName = window.name;
    info.title = window.title;
    windowList.set({info}, window.pid);
    currentTitle = window.title;
  }
  // A click in the focused window, and the 0.3 s until it is looked at.
  void click() {
    clicks.click();
    scheduler.advance(ContextBundlerRecording::clickCaptureDelaySeconds);
  }
  void answerScreenshot(qsizetype index) {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    screenshots[index]->addResult(WindowImage{image, std::nullopt});
    screenshots[index]->finish();
  }
  void stopAndProcess() {
    // The count is read before the stop, so the wait ends on this recording's restore and not on
    // an earlier one.
    const int before = panel.restores;
    bundler->stopContextBundlerRecording();
    EXPECT_TRUE(spinUntil([&] { return panel.restores > before; }));
  }

  const Window editor{100, "editor", "Editor", "notes.txt"};
  const Window browser{200, "browser", "Browser", "Docs"};

  FennowChatSession session{[](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>("ask")); },
                            [] { return std::shared_ptr<FennowChatBackend>(); }};
  FakeChatWindowController panel;
  FakeFrontmostApplication frontmost;
  FakeWindowList windowList;
  FakeLeftClickMonitor clicks;
  FakeScheduler scheduler;
  QList<std::shared_ptr<QPromise<WindowImage>>> screenshots;
  // Has to be set before the start, because the start already asks for a screenshot of the front
  // window.
  bool holdCaptures = false;
  QString currentTitle;
  std::optional<QString> recorderStartError;
  int recorderStops = 0;
  bool chatEnabled = true;
  bool includeScreenContext = true;
  int bindingUpdates = 0;
  QStringList sounds;
  QStringList logLines;
  // Declared last so that it is destroyed first, while the session, fakes and fields its pointers
  // and callbacks refer to still exist.
  std::unique_ptr<ContextBundlerRecording> bundler;
};

TEST_F(ContextBundlerRecordingTest, ARecordingBundlesTheClickedWindowsAndOpensTheReview) {
  focus(editor);
  bundler->startContextBundlerRecording();
  EXPECT_TRUE(bundler->isRecording());
  EXPECT_TRUE(session.isRecording());
  EXPECT_EQ(panel.shows, 1);
  EXPECT_EQ(clicks.handlers.size(), 1u);
  EXPECT_EQ(sounds, QStringList{"start"});

  click();  // the same window again: not captured twice
  focus(browser);
  click();
  focus(editor);
  click();  // back to the first: a third capture
  // Four looks give three entries: the start takes Editor, the first click finds it unchanged, and
  // the next two each see a different window from the last one captured. Only that last window is
  // compared, so Editor can come back.
  EXPECT_EQ(session.capturedAppNames(), QStringList({"Editor", "Browser", "Editor"}));
  // Three clicks, three delays; the capture at the start was not scheduled.
  EXPECT_EQ(scheduler.delays, std::vector<double>(3, 0.3));
  ASSERT_EQ(session.capturedWindows().size(), 3);
  EXPECT_EQ(session.capturedWindows()[1].appName, "Browser");
  EXPECT_EQ(session.capturedWindows()[1].contextText, "Docs text");
  ASSERT_TRUE(session.capturedWindows()[1].screenshot);
  // Taken at twice the window's size: half as large in points.
  EXPECT_EQ(session.capturedWindows()[1].screenshot->deviceIndependentSize(), QSizeF(40, 20));
  EXPECT_EQ(session.capturedScreenshots().size(), 3);

  stopAndProcess();
  EXPECT_FALSE(bundler->isRecording());
  EXPECT_TRUE(clicks.handlers.empty());
  EXPECT_EQ(bundler->lastCapturedWindowTitle, std::nullopt);
  EXPECT_EQ(bindingUpdates, 1);
  EXPECT_EQ(sounds, QStringList({"start", "stop"}));
  EXPECT_EQ(recorderStops, 1);
  EXPECT_FALSE(session.isRecording());
  EXPECT_FALSE(session.isTranscribing());
  EXPECT_TRUE(session.isReviewingContext());
  EXPECT_EQ(session.capturedCommand(), "ask");
  EXPECT_EQ(session.capturedScreenContext(), "notes.txt text\n\n---\n\nDocs text\n\n---\n\nnotes.txt text");
  EXPECT_TRUE(logLines.contains("Context Bundler recording started."));
  EXPECT_TRUE(logLines.contains("Context Bundler recording stopped."));
  EXPECT_EQ(logLines.count("Context bundler captured: Editor"), 2);
}

TEST_F(ContextBundlerRecordingTest, OwnWindowsAndApplicationsWithoutAnIdentityAreNeverCaptured) {
  focus({static_cast<qint32>(ownPid), "wendril", "Wendril", "Chat"});
  bundler->startContextBundlerRecording();
  EXPECT_TRUE(session.capturedAppNames().isEmpty());
  EXPECT_EQ(bundler->lastCapturedWindowTitle, std::nullopt);

  focus({300, "", "Nameless", "x"});
  click();
  EXPECT_TRUE(session.capturedAppNames().isEmpty());

  // An untitled window keys on the application alone; its name falls back to "Unknown".
  focus({400, "term", "", ""});
  click();
  // The key is the bundle, a colon and the title, which is empty here. A click in the
  // application's own window leaves it as it was, as the last check shows.
  EXPECT_EQ(bundler->lastCapturedWindowTitle, "term:");
  EXPECT_EQ(session.capturedAppNames(), QStringList{"Unknown"});
  focus({static_cast<qint32>(ownPid), "wendril", "Wendril", "Chat"});
  click();
  EXPECT_EQ(bundler->lastCapturedWindowTitle, "term:");
}

TEST_F(ContextBundlerRecordingTest, AClickJustBeforeTheStopCapturesNothing) {
  focus(editor);
  bundler->startContextBundlerRecording();
  focus(browser);
  // Only the click, without advancing the time, so its look is still waiting when the recording
  // stops.
  clicks.click();
  bundler->stopContextBundlerRecording();
  scheduler.advance(0.3);
  EXPECT_EQ(session.capturedAppNames(), QStringList{"Editor"});
  EXPECT_TRUE(spinUntil([&] { return panel.restores == 1; }));
}

TEST_F(ContextBundlerRecordingTest, AFailedStartLeavesNoMonitorNoPanelAndForgetsTheWindow) {
  focus(editor);
  recorderStartError = QStringLiteral("No audio input device available.");
  bundler->startContextBundlerRecording();
  EXPECT_FALSE(bundler->isRecording());
  EXPECT_TRUE(clicks.handlers.empty());
  EXPECT_EQ(panel.shows, 0);
  EXPECT_TRUE(sounds.isEmpty());
  // The start had already remembered Editor before the recorder failed. Were the key kept, the
  // next start would take Editor for the window it has just captured and skip it.
  EXPECT_EQ(bundler->lastCapturedWindowTitle, std::nullopt);
  EXPECT_TRUE(logLines.contains("Context Bundler recording failed to start: No audio input device available."));

  recorderStartError.reset();
  bundler->startContextBundlerRecording();
  // The same window is captured again, and one monitor watches the clicks.
  EXPECT_EQ(session.capturedAppNames(), QStringList{"Editor"});
  EXPECT_EQ(clicks.handlers.size(), 1u);
  EXPECT_EQ(panel.shows, 1);
}

TEST_F(ContextBundlerRecordingTest, WithoutScreenContextOrChatNothingIsWatched) {
  includeScreenContext = false;
  focus(editor);
  bundler->startContextBundlerRecording();
  EXPECT_TRUE(bundler->isRecording());
  EXPECT_EQ(clicks.additions, 0);
  EXPECT_TRUE(session.capturedAppNames().isEmpty());
  stopAndProcess();
  // No capture leaves the context unset rather than empty, while the spoken command still arrives.
  EXPECT_EQ(session.capturedScreenContext(), std::nullopt);
  EXPECT_EQ(session.capturedCommand(), "ask");

  chatEnabled = false;
  bundler->startContextBundlerRecording();
  EXPECT_FALSE(bundler->isRecording());
  // Still 1 from the first recording, so the refused start did not show the panel.
  EXPECT_EQ(panel.shows, 1);
}

TEST_F(ContextBundlerRecordingTest, ACaptureStillRunningAtTheStopLandsInItsOwnBundle) {
  holdCaptures = true;
  focus(editor);
  bundler->startContextBundlerRecording();
  bundler->stopContextBundlerRecording();
  // The recording waits for its capture rather than lose it.
  EXPECT_FALSE(spinUntil([&] { return panel.restores == 1; }, 200));
  // The wait above ran out without a restore, so the stop is held up by this open screenshot;
  // answering it lets the same bundle finish with its text.
  answerScreenshot(0);
  EXPECT_TRUE(spinUntil([&] { return panel.restores == 1; }));
  EXPECT_EQ(session.capturedScreenContext(), "notes.txt text");
}

TEST_F(ContextBundlerRecordingTest, ACaptureOfAnEarlierRecordingNeverLandsInTheNextBundle) {
  holdCaptures = true;
  focus(editor);
  recorderStartError = QStringLiteral("busy");
  bundler->startContextBundlerRecording();  // fails, its capture still running
  recorderStartError.reset();
  focus(browser);
  bundler->startContextBundlerRecording();
  answerScreenshot(0);  // the failed start's capture ends now
  answerScreenshot(1);
  EXPECT_TRUE(spinUntil([&] { return session.capturedScreenshots().size() == 1; }));
  // Gives the earlier capture's follow-up one more turn of the event loop, so that a stray entry
  // would be there for the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(session.capturedAppNames(), QStringList{"Browser"});
  ASSERT_EQ(session.capturedWindows().size(), 1);
  EXPECT_EQ(session.capturedWindows()[0].contextText, "Docs text");
  EXPECT_EQ(session.preCapturedScreenContexts, QStringList{"Docs text"});
  stopAndProcess();
  EXPECT_EQ(session.capturedScreenContext(), "Docs text");
}

}  // namespace
