/*
 * Checks the record of permission callbacks that the app asks, against a fake platform. makeChecks
 * ties a record to the platform it is given, while the static openers and the shared record use
 * the one set with setPlatform. That platform is shared state, so a test that sets it has to clear
 * it for the tests that expect none.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "app/PermissionChecker.h"
#include "support/FakePermissions.h"

using namespace wendril;
using Page = Permissions::SettingsPage;

namespace {

TEST(PermissionChecker, AnswersComeFromTheDesktopOnEveryCall) {
  auto platform = std::make_shared<test::FakePermissions>();
  const PermissionChecks checks = PermissionChecker::makeChecks(platform);

  EXPECT_FALSE(checks.isAccessibilityTrusted());
  platform->accessibilityEnabled = true;  // granted while the app runs
  // The record was made before the grant, so an answer stored at that time would still be false.
  EXPECT_TRUE(checks.isAccessibilityTrusted());
}

TEST(PermissionChecker, TheMicrophoneIsNoGrantEvenWhileNoSourceIsListed) {
  auto platform = std::make_shared<test::FakePermissions>();
  const PermissionChecks checks = PermissionChecker::makeChecks(platform);
  for (const bool listed : {true, false}) {
    platform->microphoneAvailable = listed;
    EXPECT_EQ(checks.microphoneStatus(), MicrophoneAuthorization::granted) << listed;
    // The request is a coroutine; waitFor runs it to its end and hands back its result.
    EXPECT_TRUE(QCoro::waitFor(checks.requestMicrophone())) << listed;
  }
}

TEST(PermissionChecker, RequestsAccessibilityOnlyWhenMissing) {
  auto platform = std::make_shared<test::FakePermissions>();
  const PermissionChecks checks = PermissionChecker::makeChecks(platform);
  platform->accessibilityEnabled = true;
  checks.requestAccessibility();
  // With the grant present the request does not reach the platform, so the count moves from 0 to 1
  // only after the grant is taken away.
  EXPECT_EQ(platform->accessibilityRequests, 0);
  platform->accessibilityEnabled = false;
  checks.requestAccessibility();
  EXPECT_EQ(platform->accessibilityRequests, 1);
}

TEST(PermissionChecker, OpenersReachTheirPages) {
  auto platform = std::make_shared<test::FakePermissions>();
  const PermissionChecks checks = PermissionChecker::makeChecks(platform);
  checks.openAccessibilitySettings();
  checks.openMicrophoneSettings();
  // The two openers below are static and take no record, so they find their platform through this
  // call.
  PermissionChecker::setPlatform(platform);
  PermissionChecker::openScreenRecordingSettings();
  PermissionChecker::openInputMonitoringSettings();
  PermissionChecker::setPlatform(nullptr);
  EXPECT_EQ(platform->openedPages,
            (QList<Page>{Page::accessibility, Page::microphone, Page::screenRecording, Page::inputMonitoring}));
}

TEST(PermissionChecker, WithoutAPlatformEveryGrantIsMissingAndNothingOpens) {
  const PermissionChecks& checks = PermissionChecker::current();
  EXPECT_FALSE(checks.isAccessibilityTrusted());
  EXPECT_EQ(checks.microphoneStatus(), MicrophoneAuthorization::denied);
  EXPECT_FALSE(QCoro::waitFor(checks.requestMicrophone()));
  // These three calls return nothing to compare; the test shows that they can be made with no
  // platform set.
  checks.requestAccessibility();
  checks.openAccessibilitySettings();
  PermissionChecker::openInputMonitoringSettings();

  // Callers can replace the shared record.
  PermissionChecker::current().isAccessibilityTrusted = [] { return true; };
  EXPECT_TRUE(PermissionChecker::current().isAccessibilityTrusted());
  // The replacement changes the shared record alone: live() still answers from the platform, and
  // none is set.
  EXPECT_FALSE(PermissionChecker::live().isAccessibilityTrusted());
}

}  // namespace
