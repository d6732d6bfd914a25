/*
 * Follows one launch through the setup and a second launch after it, and checks when each app has
 * an updater controller. The first app has none until the stored onboarding completion runs, and
 * keeps the same one when the completion runs again. The second app is built over the same
 * settings and secrets and has one straight from its constructor.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "CoordinatorRig.h"
#include "app/DebugLogStore.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/WendrilApp.h"

namespace wendril {
namespace {

class SilentShellWindows final : public ShellWindows {
 public:
  // Keeps the completion instead of running it, so the test decides when the onboarding ends.
  void showOnboarding(AppState&, std::function<void()> completion) override { onboardingDone = std::move(completion); }
  void raiseOnboarding() override {}
  void showSettings(AppState&) override {}
  void showCopyHistory(AppState&, bool) override {}

  std::function<void()> onboardingDone;
};

TEST(WendrilAppUpdaterTest, TheUpdateCheckerIsMadeWithTheFirstMenuAfterTheSetup) {
  QTemporaryDir dir;
  InMemorySettingsStore settings;
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  SilentShellWindows windows;
  test::CoordinatorRig rig{&settings};

  WendrilApp firstLaunch(settings, secrets, debugLog, windows, rig.services());
  // Does nothing, so ending the setup starts no coordinator in this test.
  firstLaunch.initializeCoordinator = [] {};
  EXPECT_EQ(firstLaunch.updaterController(), nullptr);
  firstLaunch.onAppear();
  ASSERT_TRUE(windows.onboardingDone);
  windows.onboardingDone();
  UpdaterController* made = firstLaunch.updaterController();
  EXPECT_NE(made, nullptr);

  // A menu built again keeps the checker, which checks once per run.
  firstLaunch.onOnboardingComplete();
  EXPECT_EQ(firstLaunch.updaterController(), made);

  // A later launch after the setup has one from the start.
  WendrilApp laterLaunch(settings, secrets, debugLog, windows, rig.services());
  EXPECT_NE(laterLaunch.updaterController(), nullptr);
}

}  // namespace
}  // namespace wendril
