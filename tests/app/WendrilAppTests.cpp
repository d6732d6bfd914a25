#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <vector>

#include "CoordinatorRig.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/OverlayMessage.h"
#include "app/QuitOnSignals.h"
#include "app/RecordingOverlayController.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "lab/TranscriptionLabStore.h"
#include "speech/ModelManager.h"
#include "support/Await.h"

using namespace wendril;

namespace {

class FakeShellWindows final : public ShellWindows {
 public:
  void showOnboarding(AppState& appState, std::function<void()> completion) override {
    requests.append(QStringLiteral("onboarding"));
    shownWith = &appState;
    onboardingCompletion = std::move(completion);
  }
  void raiseOnboarding() override { requests.append(QStringLiteral("raise onboarding")); }
  void showSettings(AppState&) override { requests.append(QStringLiteral("settings")); }
  void showCopyHistory(AppState&, bool dictationsOnly) override {
    requests.append(dictationsOnly ? QStringLiteral("voice history") : QStringLiteral("copy history"));
  }

  QStringList requests;
  AppState* shownWith = nullptr;
  std::function<void()> onboardingCompletion;
};

class WendrilAppTest : public ::testing::Test {
 protected:
  std::unique_ptr<WendrilApp> make() {
    auto app = std::make_unique<WendrilApp>(settings, secrets, debugLog, windows, rig.services());
    app->initializeCoordinator = [this] { ++initializations; };
    app->shutdownCoordinator = [this] { ++shutdowns; };
    return app;
  }

  // The menu as text, a separator as "-".
  static QStringList items(WendrilApp& app) {
    QStringList texts;
    for (QAction* action : app.trayMenu().menu().actions()) {
      texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
  }

  static void trigger(WendrilApp& app, const QString& text) {
    for (QAction* action : app.trayMenu().menu().actions()) {
      if (action->text() == text) return action->trigger();
    }
    ADD_FAILURE() << "no item " << text.toStdString();
  }

  QTemporaryDir dir;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  FakeShellWindows windows;
  test::CoordinatorRig rig{&settings};
  int initializations = 0;
  int shutdowns = 0;
};

TEST_F(WendrilAppTest, FirstLaunchShowsSetupAndStartsTheCoordinatorOnlyAfterIt) {
  const auto app = make();
  EXPECT_EQ(items(*app), (QStringList{"Show Setup Window", "-", "Quit"}));

  app->onAppear();
  QCoreApplication::processEvents();
  EXPECT_EQ(windows.requests, QStringList{"onboarding"});
  EXPECT_EQ(windows.shownWith, &app->appState());
  EXPECT_EQ(initializations, 0);

  trigger(*app, QStringLiteral("Show Setup Window"));
  EXPECT_EQ(windows.requests.last(), QStringLiteral("raise onboarding"));

  ASSERT_TRUE(windows.onboardingCompletion);
  windows.onboardingCompletion();
  EXPECT_TRUE(settings.boolValue(settingsKeys::onboardingCompleted, false));
  EXPECT_EQ(items(*app), (QStringList{"Settings\u2026", "Copy History\u2026", "Voice History\u2026", "-", "Quit"}));
  EXPECT_EQ(initializations, 0) << "started as a task, after the completion returns";
  QCoreApplication::processEvents();
  EXPECT_EQ(initializations, 1);
}

TEST_F(WendrilAppTest, CompletedSetupStartsTheCoordinatorOnceOnTheFirstShowing) {
  settings.setValue(settingsKeys::onboardingCompleted, true);
  const auto app = make();
  EXPECT_EQ(items(*app), (QStringList{"Settings\u2026", "Copy History\u2026", "Voice History\u2026", "-", "Quit"}));

  app->onAppear();
  app->onAppear();
  QCoreApplication::processEvents();
  EXPECT_EQ(initializations, 1);
  EXPECT_TRUE(windows.requests.isEmpty());
}

TEST_F(WendrilAppTest, MenuItemsOpenTheirWindows) {
  settings.setValue(settingsKeys::onboardingCompleted, true);
  const auto app = make();
  const std::pair<const char*, const char*> cases[] = {
      {"Settings\u2026", "settings"},
      {"Copy History\u2026", "copy history"},
      {"Voice History\u2026", "voice history"},
  };
  for (const auto& [item, request] : cases) {
    trigger(*app, QString::fromUtf8(item));
    EXPECT_EQ(windows.requests.last(), QString::fromUtf8(request));
  }
}

// The app's windows hide when the user closes them; a quit must end the app all the same.
class HidesOnClose final : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
};

TEST_F(WendrilAppTest, QuitEndsTheEventLoopAndShutsTheCoordinatorDownWhateverWindowsAreOpen) {
  const auto app = make();
  HidesOnClose settingsWindow;
  HidesOnClose historyWindow;
  settingsWindow.show();
  historyWindow.show();
  QTimer::singleShot(0, app.get(), [&] { trigger(*app, QStringLiteral("Quit")); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // a guard, not a wait
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(WendrilAppTest, TerminationSignalsQuitLikeTheMenu) {
  const std::vector<int> handled = QuitOnSignals::terminationSignals();
  HidesOnClose settingsWindow;
  settingsWindow.show();
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    ASSERT_NE(std::find(handled.begin(), handled.end(), number), handled.end());
    shutdowns = 0;
    const auto app = make();
    QuitOnSignals quitOnSignals(handled);
    QObject::connect(&quitOnSignals, &QuitOnSignals::quitRequested, app.get(), &WendrilApp::requestQuit);
    ASSERT_EQ(::raise(number), 0);
    QTimer guard;  // not a wait: ends a loop that no signal ended
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(shutdowns, 1);
  }
}

// However long each wait takes, a quit costs one bound: everything is asked to stop before the
// first wait, the coordinator's own stop among them, and every wait is given the same deadline.
TEST_F(WendrilAppTest, AQuitAsksEverythingToStopBeforeItWaitsAndGivesEveryWaitOneDeadline) {
  const auto app = make();
  // A clock that moves on with every look: a deadline taken again for a later wait would show.
  const QuitWaits::Deadline start = QuitWaits::Deadline() + std::chrono::hours(1);
  int looks = 0;
  app->quitClock = [start, &looks] { return start + std::chrono::seconds(10) * looks++; };
  app->quitWaitBound = std::chrono::milliseconds(300);
  QStringList journal;
  std::vector<QuitWaits::Deadline> deadlines;
  app->shutdownCoordinator = [&] { journal.append(QStringLiteral("stop the coordinator")); };
  for (const QString& name : {QStringLiteral("the accessibility thread"), QStringLiteral("a clipboard read"),
                              QStringLiteral("the keychain thread")}) {
    app->quitWaits.add({name, [&journal, name] { journal.append(QStringLiteral("stop ") + name); },
                        [&journal, &deadlines, name](QuitWaits::Deadline deadline) {
                          journal.append(QStringLiteral("wait for ") + name);
                          deadlines.push_back(deadline);
                          return name != QStringLiteral("a clipboard read");
                        }});
  }
  app->onTerminate();
  EXPECT_EQ(journal,
            (QStringList{QStringLiteral("stop the accessibility thread"), QStringLiteral("stop a clipboard read"),
                         QStringLiteral("stop the keychain thread"), QStringLiteral("stop the coordinator"),
                         QStringLiteral("wait for the accessibility thread"),
                         QStringLiteral("wait for a clipboard read"), QStringLiteral("wait for the keychain thread")}));
  EXPECT_EQ(deadlines, std::vector<QuitWaits::Deadline>(3, start + std::chrono::milliseconds(300)));
  EXPECT_EQ(app->givenUpAtQuit(), QStringList{QStringLiteral("a clipboard read")});
  EXPECT_EQ(debugLog.entries().last().message,
            QStringLiteral("Quitting without waiting any longer for a clipboard read (0.3 s)."));
  // A second request changes nothing.
  app->onTerminate();
  EXPECT_EQ(journal.size(), 7);
}

TEST_F(WendrilAppTest, AnotherLaunchBringsTheSetupForwardWhileItIsNotDoneAndTheSettingsAfterwards) {
  for (const bool completed : {false, true}) {
    SCOPED_TRACE(completed);
    settings.setValue(settingsKeys::onboardingCompleted, completed);
    windows.requests.clear();
    const auto app = make();
    app->onAnotherLaunch();
    EXPECT_EQ(windows.requests, completed ? QStringList{"settings"} : QStringList{"raise onboarding"});
    EXPECT_EQ(debugLog.entries().last().message,
              QStringLiteral("Another launch of Wendril asked this one to come forward."));
  }
}

// The tray draws the icon over its own background, light or dark; the icon must stand out
// from both (renders/ holds the two for a look).
TEST_F(WendrilAppTest, ALabRecordingTheDiskWouldNotTakeIsDroppedWithANoticeOnThePillOnce) {
  const auto app = make();
  auto* lab = dynamic_cast<TranscriptionLabStore*>(app->appState().transcriptionLabStore);
  ASSERT_NE(lab, nullptr);
  lab->maxHeldAudioBytes = 0;
  const auto dropOne = [lab] {
    TranscriptionLabEntry entry;
    entry.id = QUuid::createUuid();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.audioFileName = json::encodeUuid(entry.id) + QStringLiteral(".wav");
    entry.audioDuration = 1.0;
    // A folder where its audio would go: no write of it works.
    ASSERT_TRUE(QDir().mkpath(*lab->audioFilePath(entry)));
    ASSERT_EQ(lab->save(entry, "RIFF", std::nullopt, std::nullopt), std::nullopt);
    lab->flush();
  };
  dropOne();
  RecordingOverlayController& pill = *app->appState().overlay;
  EXPECT_EQ(pill.currentMessage(), OverlayMessage::labRecordingDropped());
  pill.dismiss();
  dropOne();
  EXPECT_EQ(pill.currentMessage(), std::nullopt) << "once a run";
}

// A full disk may keep the debug log from being written before anything can show: the pill says so
// once the model's own pill at start has gone, and not over a dictation.
TEST_F(WendrilAppTest, AStoreThatCouldNotBeWrittenAtStartIsShownOnThePillOnceItCan) {
  settings.setValue(settingsKeys::onboardingCompleted, true);
  const QString folder = dir.filePath(QStringLiteral("full"));
  const auto app = make();
  // Said before the app shows anything. Once the app listens: what is said before any app listens
  // goes to the first one only, and another test in this process may have made one.
  reportUnwritableStore(folder + QStringLiteral("/debug-log.json"), QStringLiteral("No space left on device"));
  AppState& state = app->appState();
  RecordingOverlayController& pill = *state.overlay;
  const OverlayMessage said =
      OverlayMessage::storeNotWritten(QDir::toNativeSeparators(folder), QStringLiteral("No space left on device"));
  app->onAppear();
  QCoreApplication::processEvents();
  ASSERT_EQ(initializations, 1);
  EXPECT_NE(pill.currentMessage(), said) << "the model is still loading";
  state.setStatus(AppStatus::ready);
  EXPECT_EQ(pill.currentMessage(), said);

  // Said while a dictation runs: once it is done.
  pill.dismiss();
  const QString other = dir.filePath(QStringLiteral("other"));
  state.setStatus(AppStatus::recording);
  state.setIsRecording(true);
  reportUnwritableStore(other + QStringLiteral("/copy-history.json"), QStringLiteral("Read-only file system"));
  QCoreApplication::processEvents();
  EXPECT_EQ(pill.currentMessage(), std::nullopt);
  state.setIsRecording(false);
  state.setStatus(AppStatus::ready);
  EXPECT_EQ(pill.currentMessage(),
            OverlayMessage::storeNotWritten(QDir::toNativeSeparators(other), QStringLiteral("Read-only file system")));
}

// A read-only data folder with no model in it: the model never loads, so its pill at start never
// goes; the store's pill waits for it only so long.
TEST_F(WendrilAppTest, AStoreThatCannotBeWrittenIsShownThoughTheModelNeverLoads) {
  settings.setValue(settingsKeys::onboardingCompleted, true);
  const QString folder = dir.filePath(QStringLiteral("read-only"));
  const auto app = make();
  app->startPillBound = std::chrono::milliseconds(0);
  reportUnwritableStore(folder + QStringLiteral("/wendril.lock"), QStringLiteral("Read-only file system"));
  AppState& state = app->appState();
  app->onAppear();
  QCoreApplication::processEvents();
  ASSERT_EQ(state.status(), AppStatus::loading) << "the model never loads";
  QCoreApplication::processEvents();
  EXPECT_EQ(state.overlay->currentMessage(),
            OverlayMessage::storeNotWritten(QDir::toNativeSeparators(folder), QStringLiteral("Read-only file system")));
}

// A read-only data folder with nothing in it: the model cannot be fetched there and its load fails
// at once, which lets the store's pill show; the start-up's end takes down its own pill only.
TEST_F(WendrilAppTest, AStoreThatCannotBeWrittenStaysOnThePillWhenTheModelFailsToLoadAtOnce) {
  const test::GrantedPermissions granted;
  settings.setValue(settingsKeys::onboardingCompleted, true);
  rig.speechLoadError = DomainError(ModelManager::errorDomain, 500, QStringLiteral("Read-only file system"));
  const QString folder = dir.filePath(QStringLiteral("read-only"));
  auto app = std::make_unique<WendrilApp>(settings, secrets, debugLog, windows, rig.services());
  reportUnwritableStore(folder + QStringLiteral("/wendril.lock"), QStringLiteral("Read-only file system"));
  // Told before the app first shows, as the claim's report is.
  QCoreApplication::processEvents();
  AppState& state = app->appState();
  app->onAppear();
  ASSERT_TRUE(test::spinUntil([&] { return !state.isInitializing && state.status() == AppStatus::error; }, 10000));
  ASSERT_TRUE(state.errorMessage() && state.errorMessage()->contains(QStringLiteral("Read-only file system")));
  QCoreApplication::processEvents();
  EXPECT_EQ(state.overlay->currentMessage(),
            OverlayMessage::storeNotWritten(QDir::toNativeSeparators(folder), QStringLiteral("Read-only file system")));
}

TEST_F(WendrilAppTest, TheTrayIconStandsOutOnDarkAndLightPanels) {
  const auto luminance = [](QColor c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const auto contrast = [&](QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  QDir().mkpath(QStringLiteral("renders"));
  const QIcon icon = WendrilApp::menuBarIcon();
  const std::pair<const char*, QColor> panels[] = {
      {"dark", QColor(0x2A, 0x2A, 0x2A)}, {"light", QColor(0xF0, 0xF0, 0xF0)}, {"mid-grey", QColor(0x80, 0x80, 0x80)}};
  for (const auto& [name, panel] : panels) {
    SCOPED_TRACE(name);
    for (const int size : {16, 22, 32}) {
      QImage image(size, size, QImage::Format_RGB32);
      image.fill(panel);
      QPainter painter(&image);
      icon.paint(&painter, image.rect());
      painter.end();
      int standingOut = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          if (contrast(image.pixelColor(x, y), panel) >= 3.0) ++standingOut;
        }
      }
      // A glyph, not a speck: at least a tenth of the square stands out clearly.
      EXPECT_GE(standingOut, size * size / 10) << size;
      if (size == 22) {
        image.scaled(size * 8, size * 8).save(QStringLiteral("renders/tray-icon-%1.png").arg(name));
      }
    }
  }
}

}  // namespace
