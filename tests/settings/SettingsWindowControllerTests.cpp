/*
 * Takes one controller through first show, close, plain show and show with a section, so each step
 * starts from the state the last one left. A signal spy set up before the window exists counts
 * section requests, which tells a plain show from one that names a section.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QSignalSpy>

#include "SettingsRig.h"
#include "settings/SettingsSidebarRow.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowController.h"

using namespace wendril;
using namespace wendril::test;

TEST(SettingsWindowControllerTest, FirstShowMakesTheWindowOnGeneralAndLaterShowsKeepIt) {
  SettingsRig rig;
  rig.make();
  SettingsWindowController controller(rig.environment());
  EXPECT_EQ(controller.window(), nullptr);
  // The count runs on through the whole test: 0 after the first show, still 0 after the reopen,
  // then 1 once a section is named.
  QSignalSpy posted(&controller, &SettingsWindowController::showSettingsSection);

  controller.show();
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Wendril Settings"));
  EXPECT_EQ(window->size(), QSize(960, 720));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.view()->selectedSection, SettingsSection::general);
  EXPECT_TRUE(controller.view()->sidebarRow(SettingsSection::general)->isSelected());
  EXPECT_EQ(posted.count(), 0);

  // Closing only hides it; the next show brings back the same window, page and view state.
  QWidget* page = controller.view()->currentPage();
  controller.view()->selectedDeviceID = 1234;
  window->close();
  EXPECT_FALSE(window->isVisible());
  controller.show();
  EXPECT_EQ(controller.window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.view()->currentPage(), page);
  EXPECT_EQ(posted.count(), 0);

  // A section given to an existing window is posted to its view.
  controller.show(SettingsSection::general);
  // Stops here on an empty spy, because at(0) below needs a recorded signal.
  ASSERT_EQ(posted.count(), 1);
  EXPECT_EQ(posted.at(0).at(0).value<SettingsSection>(), SettingsSection::general);
}
