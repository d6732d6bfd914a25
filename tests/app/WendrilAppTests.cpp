#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>

#include "CoordinatorRig.h"
#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/QuitOnSignals.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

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

TEST_F(WendrilAppTest, QuitEndsTheEventLoopAndShutsTheCoordinatorDown) {
  const auto app = make();
  QTimer::singleShot(0, app.get(), [&] { trigger(*app, QStringLiteral("Quit")); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // a guard, not a wait
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(WendrilAppTest, TerminationSignalQuitsLikeTheMenu) {
  const auto app = make();
  QuitOnSignals quitOnSignals({SIGTERM});
  ASSERT_EQ(::raise(SIGTERM), 0);
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // a guard, not a wait
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(shutdowns, 1);
}

}  // namespace
