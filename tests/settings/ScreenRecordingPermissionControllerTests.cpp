/*
 * Drives the screen recording permission controller with and without injected callbacks, and the
 * button of the recovery view. The injected callbacks write their names to one list, which shows
 * the order of checking and asking.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>

#include "settings/ScreenRecordingPermissionController.h"
#include "settings/ScreenRecordingRecoveryView.h"

namespace wendril {
namespace {

TEST(ScreenRecordingPermissionControllerTest, OnThisDesktopTheGrantIsAlwaysThereAndAskingDoesNothing) {
  ScreenRecordingPermissionController controller;
  EXPECT_TRUE(controller.isGranted());
  controller.request();
  controller.refresh();
  EXPECT_TRUE(controller.isGranted());
}

TEST(ScreenRecordingPermissionControllerTest, StartsFromASilentCheckAndRequestAsksBeforeReading) {
  QStringList calls;
  bool granted = false;
  ScreenRecordingPermissionController controller(
      [&] {
        calls << QStringLiteral("check");
        return granted;
      },
      [&] { calls << QStringLiteral("request"); });
  // The constructor reads the grant once and must not ask for it.
  EXPECT_EQ(calls, QStringList{"check"});
  EXPECT_FALSE(controller.isGranted());

  calls.clear();
  granted = true;
  QSignalSpy changes(&controller, &ScreenRecordingPermissionController::isGrantedChanged);
  controller.request();
  EXPECT_EQ(calls, (QStringList{"request", "check"}));
  EXPECT_TRUE(controller.isGranted());

  // Every reading publishes, even when nothing changed.
  controller.refresh();
  // One signal comes from request() and one from refresh(), although the grant read true both
  // times.
  EXPECT_EQ(changes.count(), 2);
  granted = false;
  controller.refresh();
  EXPECT_FALSE(controller.isGranted());
}

TEST(ScreenRecordingRecoveryViewTest, TheButtonRunsTheCallersActionOnly) {
  int opened = 0;
  ScreenRecordingRecoveryView view([&] { ++opened; });
  view.openSettingsButton()->click();
  EXPECT_EQ(opened, 1);
  // Without an action a click has nothing to run; getting past it is the whole check.
  ScreenRecordingRecoveryView empty({});
  empty.openSettingsButton()->click();
}

}  // namespace
}  // namespace wendril
