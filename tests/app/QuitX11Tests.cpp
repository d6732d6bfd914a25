// A quit that finds everything it waits for stuck: a dictation under way, an accessibility job
// inside an application that never answers, and a clipboard read of an owner that never answers.
// Run under tests/support/with-x11.sh (the owner is another process on the display).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <future>
#include <mutex>
#include <vector>

#include "CoordinatorRig.h"
#include "app/AppState.h"
#include "app/PermissionChecker.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"

namespace wendril {
namespace {

class NoWindows final : public ShellWindows {
 public:
  void showOnboarding(AppState&, std::function<void()>) override {}
  void raiseOnboarding() override {}
  void showSettings(AppState&) override {}
  void showCopyHistory(AppState&, bool) override {}
};

class QuitX11Test : public ::testing::Test {
 protected:
  void SetUp() override { rig.quietInstantRecorder(); }

  // Asks the app to quit and runs the event loop until the quit ends it; returns the loop's code.
  static int quit(WendrilApp& app) {
    QTimer::singleShot(0, &app, [&app] { app.requestQuit(); });
    QTimer guard;  // not a wait: ends a quit that nothing else ended
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    return QApplication::exec();
  }

  test::GrantedPermissions permissions;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  NoWindows windows;
  test::CoordinatorRig rig{&settings};
};

TEST_F(QuitX11Test, WhatIsStuckAtQuitCostsOneBoundSideBySideAndIsNamedInTheLog) {
  auto app = std::make_unique<WendrilApp>(settings, secrets, rig.debugLog, windows, rig.services());
  app->initializeCoordinator = [] {};
  AppState& state = app->appState();

  // A dictation whose transcription never comes.
  auto transcription = std::make_shared<QPromise<std::optional<QString>>>();
  transcription->start();
  state.transcribeAudioBufferOverride = [transcription](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
    co_return co_await transcription->future();
  };
  state.setSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
  state.setCleanupEnabled(false);
  state.setTranscriptionLabEnabled(false);
  state.setStatus(AppStatus::ready);
  state.handleDictationChordStart(ChordAction::pushToTalk);
  ASSERT_TRUE(test::spinUntil([&] { return state.status() == AppStatus::recording; }));
  ASSERT_TRUE(
      test::spinUntil([&] { return !state.activePerformanceTrace || state.activePerformanceTrace->micLiveAt; }));
  AudioPCMBuffer speech;
  speech.format = rig.engines.inputFormat;
  speech.frameLength = 16000;
  speech.floatData.assign(16000, 0.25f);
  ASSERT_TRUE(rig.engines.current()->deliver(speech));
  state.quitDictationTimeLimit = std::chrono::milliseconds(100);

  // An accessibility job inside an application that does not answer.
  std::promise<void> entered;
  std::promise<void> unblock;
  std::shared_future<void> blocked = unblock.get_future().share();
  std::promise<void> threadEnded;
  auto accessibility = std::make_unique<AtSpiThread>(
      [&threadEnded] {
        auto ended = std::shared_ptr<void>(nullptr, [&threadEnded](void*) { threadEnded.set_value(); });
        return AtSpiThread::Confined{std::make_unique<test::FakeAccessibility>(), [ended] {}};
      },
      Scheduler::main());
  accessibility->post([&entered, blocked](Accessibility&) {
    entered.set_value();
    blocked.wait();
  });
  entered.get_future().wait();

  // A clipboard owner that answers nothing, and a read of it under way for far longer than the test.
  QtPasteboard pasteboard;
  pasteboard.setReadTimeouts(120000, 120000);
  const qint64 before = pasteboard.changeCount();
  test::ClipboardOwnerProcess owner(QStringLiteral(CLIPBOARD_OWNER),
                                    {QStringLiteral("--silent"), QStringLiteral("text/plain=never sent")});
  ASSERT_TRUE(owner.ready);
  ASSERT_TRUE(test::spinUntil([&] { return pasteboard.changeCount() != before; }));
  bool readAnswered = false;
  pasteboard.readContents({}, nullptr, [&](const PasteboardContents&) { readAnswered = true; });

  // What the quit asks and when, and the deadline each wait is given: the time itself says nothing
  // of waits side by side, an order and one deadline do.
  QStringList journal;
  std::vector<QuitWaits::Deadline> deadlines;
  app->quitWaits.add({QStringLiteral("the accessibility thread"),
                      [&] {
                        journal.append(QStringLiteral("stop the accessibility thread"));
                        accessibility->stop();
                      },
                      [&](QuitWaits::Deadline deadline) {
                        journal.append(QStringLiteral("wait for the accessibility thread"));
                        deadlines.push_back(deadline);
                        return accessibility->waitForStop(deadline);
                      }});
  app->quitWaits.add({QStringLiteral("a clipboard read"),
                      [&] {
                        journal.append(QStringLiteral("stop a clipboard read"));
                        pasteboard.stopReads();
                      },
                      [&](QuitWaits::Deadline deadline) {
                        journal.append(QStringLiteral("wait for a clipboard read"));
                        deadlines.push_back(deadline);
                        return pasteboard.waitForReads(deadline);
                      }});
  app->quitWaitBound = std::chrono::milliseconds(300);
  // A clock that moves on with every look: a deadline taken again for a later wait would show.
  const QuitWaits::Deadline quitStart = std::chrono::steady_clock::now();
  int looks = 0;
  app->quitClock = [quitStart, &looks] { return quitStart + std::chrono::seconds(10) * looks++; };

  QElapsedTimer quitting;
  quitting.start();
  EXPECT_EQ(quit(*app), 0);
  // What is stuck stays stuck meanwhile, so only the bounds can have ended the quit.
  EXPECT_LT(quitting.elapsed(), 30000);
  // The hung thread uses the one bound up. The clipboard read, asked to stop before the first
  // wait, is seen stopped only if its thread ran before the bound passed, which a loaded machine
  // decides: what the quit gave up is named, first the hung thread, and the read did stop.
  const QString hung = QStringLiteral("the accessibility thread");
  const QStringList givenUp = app->givenUpAtQuit();
  EXPECT_TRUE(givenUp == QStringList{hung} || givenUp == (QStringList{hung, QStringLiteral("a clipboard read")}))
      << givenUp.join(", ").toStdString();
  EXPECT_TRUE(pasteboard.waitForReads(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
      << "the clipboard read stops when asked";
  EXPECT_EQ(
      journal,
      (QStringList{QStringLiteral("stop the accessibility thread"), QStringLiteral("stop a clipboard read"),
                   QStringLiteral("wait for the accessibility thread"), QStringLiteral("wait for a clipboard read")}))
      << "everything is asked to stop before the first wait";
  EXPECT_EQ(deadlines, std::vector<QuitWaits::Deadline>(2, quitStart + std::chrono::milliseconds(300)))
      << "the clipboard read's wait gets what is left of the one bound, not a bound of its own";
  EXPECT_FALSE(readAnswered);
  const QStringList log = rig.logLines();
  EXPECT_TRUE(
      log.contains(QStringLiteral("The dictation did not reach its paste within 0.1 s of quitting; quitting anyway.")))
      << log.join('\n').toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("Quitting without waiting any longer for %1 (0.3 s).").arg(givenUp.join(", "))))
      << log.join('\n').toStdString();

  // The left-behind job ends later and reaches nothing that was freed.
  accessibility.reset();
  unblock.set_value();
  threadEnded.get_future().wait();
  transcription->addResult(std::optional<QString>());
  transcription->finish();
  app.reset();
}

// A sound server that stops answering (SIGSTOP, a hang) holds the recorder's engine thread inside
// a start or a stop. The quit gives up on the dictation, and what waited there ends then, while
// the event loop still runs: nothing of it comes after the quit's last word, and its coroutines
// run to their end (the sanitizer build shows any frame left behind as a leak).
TEST_F(QuitX11Test, AQuitEndsARecordingStartOrStopWaitingOnAStoppedSoundServer) {
  enum class Held { start, stop };
  for (const Held held : {Held::start, Held::stop}) {
    SCOPED_TRACE(held == Held::start ? "start" : "stop");
    std::promise<void> entered;
    std::promise<void> serverBack;
    std::shared_future<void> back = serverBack.get_future().share();
    std::once_flag enteredOnce;
    const auto hang = [&entered, &enteredOnce, back] {
      std::call_once(enteredOnce, [&entered] { entered.set_value(); });
      back.wait();
    };
    // Each case quits an app, and a recorder, of its own.
    InMemorySettingsStore caseSettings;
    test::CoordinatorRig caseRig{&caseSettings};
    caseRig.quietInstantRecorder();
    if (held == Held::start) {
      caseRig.engines.duringStart = hang;
    } else {
      caseRig.engines.duringDrain = [hang](test::FakeAudioEngine&) { hang(); };
    }
    auto app = std::make_unique<WendrilApp>(caseSettings, secrets, caseRig.debugLog, windows, caseRig.services());
    app->initializeCoordinator = [] {};
    AppState& state = app->appState();
    state.setSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
    state.setCleanupEnabled(false);
    state.setTranscriptionLabEnabled(false);
    state.setStatus(AppStatus::ready);
    state.handleDictationChordStart(ChordAction::pushToTalk);
    if (held == Held::stop) {
      ASSERT_TRUE(test::spinUntil([&] { return state.status() == AppStatus::recording; }));
      state.handleDictationChordStop(ChordAction::pushToTalk);
    }
    entered.get_future().wait();
    state.quitDictationStallLimit = std::chrono::milliseconds(100);
    state.quitDictationTimeLimit = std::chrono::milliseconds(200);

    EXPECT_EQ(quit(*app), 0);
    EXPECT_FALSE(state.isDictationInProgress()) << "what waited on the server ran to its end before the loop did";

    const QStringList log = caseRig.logLines();
    const qsizetype gaveUp = log.indexOf(
        QStringLiteral("Quitting without waiting any longer for the sound server to start or stop the recording."));
    ASSERT_GE(gaveUp, 0) << log.join('\n').toStdString();
    for (const QString& line : log.mid(gaveUp + 1)) {
      EXPECT_FALSE(line.startsWith(QStringLiteral("Recording")) || line.startsWith(QStringLiteral("The microphone")))
          << "after the quit gave up: " << line.toStdString();
    }
    if (held == Held::start) {
      EXPECT_FALSE(log.contains(QStringLiteral("Recording started.")));
    }

    // The server comes back after the quit: its late answer reaches nothing.
    serverBack.set_value();
    app.reset();
  }
}

}  // namespace
}  // namespace wendril
