#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "platform/linux/LinuxPermissions.h"
#include "support/Await.h"

using namespace wendril;

namespace {

// Flips the session's accessibility switch the way the desktop's settings do.
void setAccessibilityBus(bool enabled) {
  QDBusMessage set =
      QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
  const QDBusMessage reply = QDBusConnection::sessionBus().call(set);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

TEST(LinuxPermissions, AccessibilityFollowsTheSessionsAtSpiBus) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  // Other tests of this binary need the bus on, whatever happens here.
  struct RestoreBus {
    ~RestoreBus() { setAccessibilityBus(true); }
  } restore;
  LinuxPermissions permissions;
  setAccessibilityBus(false);
  EXPECT_FALSE(permissions.isAccessibilityEnabled());

  permissions.requestAccessibility();
  ASSERT_TRUE(test::spinUntil([&] { return permissions.isAccessibilityEnabled(); }, 5000))
      << "permissions.isAccessibilityEnabled()";
}

TEST(LinuxPermissions, X11NeedsNoKeyGrantAndTheMicrophoneIsAskedOfTheAudioLayer) {
  bool reachable = false;
  LinuxPermissions permissions([&] { return reachable; });
  EXPECT_TRUE(permissions.isInputMonitoringGranted());
  EXPECT_FALSE(permissions.isMicrophoneAvailable());
  reachable = true;
  EXPECT_TRUE(permissions.isMicrophoneAvailable());
  EXPECT_TRUE(LinuxPermissions().isMicrophoneAvailable());
}

TEST(LinuxPermissions, SettingsPagesOnlyLogWhereToLook) {
  LinuxPermissions permissions;
  QStringList lines;
  permissions.debugLogger = [&](DebugLogCategory, const QString& message) { lines.append(message); };
  using Page = Permissions::SettingsPage;
  for (const Page page : {Page::accessibility, Page::microphone, Page::screenRecording, Page::inputMonitoring}) {
    permissions.openSettingsPage(page);
  }
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("accessibility settings")));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("X11 needs no Screen Recording permission")));
}

}  // namespace
