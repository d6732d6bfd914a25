// The desktop's look as X clients see it on a real X server: whether a compositing manager runs
// (a stand-in that only holds its selection, and xcompmgr), and the sound theme a settings
// daemon (xsettingsd) publishes. Runs under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "platform/linux/CanberraSystemSounds.h"
#include "platform/linux/X11CompositorWatcher.h"
#include "platform/linux/XSettings.h"
#include "support/Await.h"
#include "support/QtPrinters.h"
#include "support/StandInCompositor.h"

namespace wendril {
namespace {

using test::spinUntil;

void stopProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished();
  }
}

TEST(CompositorWatcherX11Test, FollowsACompositorStartingAndStopping) {
  X11CompositorWatcher watcher;
  EXPECT_FALSE(watcher.isCompositing());
  QList<bool> seen;
  const int id = watcher.addObserver([&](bool compositing) { seen.append(compositing); });

  test::StandInCompositor standIn;
  standIn.start();
  ASSERT_TRUE(spinUntil([&] { return watcher.isCompositing(); }));
  standIn.stop();
  ASSERT_TRUE(spinUntil([&] { return !watcher.isCompositing(); }));
  EXPECT_EQ(seen, QList<bool>({true, false}));

  // A real compositor, and one that simply goes away with its connection.
  QProcess xcompmgr;
  xcompmgr.start(QStringLiteral("xcompmgr"), {});
  ASSERT_TRUE(xcompmgr.waitForStarted(10000)) << "xcompmgr is missing: scripts/deps.sh installs it";
  ASSERT_TRUE(spinUntil([&] { return watcher.isCompositing(); }));
  X11CompositorWatcher latecomer;
  EXPECT_TRUE(latecomer.isCompositing());
  xcompmgr.kill();
  xcompmgr.waitForFinished();
  ASSERT_TRUE(spinUntil([&] { return !watcher.isCompositing(); }));
  EXPECT_EQ(seen, QList<bool>({true, false, true, false}));

  watcher.removeObserver(id);
  standIn.start();
  ASSERT_TRUE(spinUntil([&] { return watcher.isCompositing(); }));
  EXPECT_EQ(seen.size(), 4);
}

TEST(XSettingsX11Test, TheSoundThemeComesFromTheDesktopsSettingsDaemon) {
  EXPECT_EQ(XSettings::stringValue("Net/SoundThemeName"), std::nullopt);
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("xsettingsd.conf"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Net/ThemeName \"Adwaita\"\nNet/EnableEventSounds 1\nNet/SoundThemeName \"Ocean\"\n");
  file.close();

  QProcess daemon;
  daemon.start(QStringLiteral("xsettingsd"), {QStringLiteral("-c"), config});
  ASSERT_TRUE(daemon.waitForStarted(10000)) << "xsettingsd is missing: scripts/deps.sh installs it";
  ASSERT_TRUE(spinUntil([&] { return XSettings::stringValue("Net/SoundThemeName").has_value(); }));
  EXPECT_EQ(XSettings::stringValue("Net/SoundThemeName"), "Ocean");
  EXPECT_EQ(CanberraSystemSounds::desktopSoundTheme(), "Ocean");
  // A theme the desktop names but this computer lacks: the freedesktop sounds still play.
  CanberraSystemSounds sounds;
  EXPECT_NE(sounds.named(QStringLiteral("device-added")), nullptr);
  stopProcess(daemon);
}

}  // namespace
}  // namespace wendril
