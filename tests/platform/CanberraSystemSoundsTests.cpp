#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/CanberraSystemSounds.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(CanberraSystemSoundsTest, FindsTheThemeFileInTheFirstDataFolderThatHasIt) {
  QTemporaryDir user;
  QTemporaryDir system;
  touch(system.filePath("sounds/freedesktop/stereo/device-added.oga"));
  touch(user.filePath("sounds/freedesktop/stereo/device-added.wav"));
  touch(system.filePath("sounds/freedesktop/stereo/device-removed.ogg"));
  touch(system.filePath("sounds/other-theme/stereo/bell.oga"));
  touch(system.filePath("sounds/freedesktop/stereo/secret.oga"));
  const QStringList dirs{user.path(), system.path()};
  struct Case {
    QString name;
    QString expected;
  };
  const QList<Case> cases{
      {"device-added", user.filePath("sounds/freedesktop/stereo/device-added.wav")},
      {"device-removed", system.filePath("sounds/freedesktop/stereo/device-removed.ogg")},
      {"bell", QString()},
      {"missing", QString()},
      {"../stereo/secret", QString()},
      {QString(), QString()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CanberraSystemSounds::themeFile(c.name, dirs), c.expected) << c.name.toStdString();
}

TEST(CanberraSystemSoundsTest, TheInstalledThemeHasTheRecordingSoundsAndNotMadeUpOnes) {
  CanberraSystemSounds sounds;
  EXPECT_NE(sounds.named("device-added"), nullptr);
  EXPECT_NE(sounds.named("device-removed"), nullptr);
  EXPECT_EQ(sounds.named("no-such-sound-anywhere"), nullptr);
}

}  // namespace
}  // namespace wendril
