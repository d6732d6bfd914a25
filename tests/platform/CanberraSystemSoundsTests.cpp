#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/CanberraSystemSounds.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

void write(const QString& path, const QByteArray& content = {}) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Two data folders as a desktop has them: the user's with a theme of their own, the system's
// with the freedesktop theme and a few others.
class SoundThemesTest : public testing::Test {
 protected:
  void SetUp() override {
    write(system("freedesktop/index.theme"),
          "[Sound Theme]\nName=Default\nDirectories=stereo\n\n"
          "[stereo]\nOutputProfile=stereo\n");
    for (const char* name : {"device-added", "device-removed", "bell"}) write(system(name, "freedesktop/stereo"));
    write(system("de/bell.oga", "freedesktop/stereo"));
    write(user("Ocean/index.theme"),
          "[Sound Theme]\nName=Ocean\nInherits=base\nDirectories=stereo, 5.1 # comment\n\n"
          "[stereo]\nOutputProfile=stereo\n\n[5.1]\nOutputProfile=5.1\n");
    write(user("Ocean/stereo/device-added.wav"));
    write(user("Ocean/5.1/device-removed.oga"));
    write(system("base/index.theme"), "[Sound Theme]\nDirectories=stereo\n");
    write(system("base/stereo/device-removed.ogg"));
    write(system("Quiet/index.theme"), "[Sound Theme]\nDirectories=stereo\n");
    write(system("Quiet/stereo/device-added.disabled"));
    write(system("Loop/index.theme"), "[Sound Theme]\nInherits=Loop2\nDirectories=stereo\n");
    write(system("Loop2/index.theme"), "[Sound Theme]\nInherits=Loop\nDirectories=stereo\n");
    write(system("unthemed-chime.oga", QString()));
  }

  QString user(const QString& path) const { return userDir.filePath("sounds/" + path); }
  QString system(const QString& name, const QString& folder) const {
    const QString file = name.contains('.') ? name : name + ".oga";
    return systemDir.filePath("sounds/" + (folder.isEmpty() ? file : folder + "/" + file));
  }
  QString system(const QString& path) const { return systemDir.filePath("sounds/" + path); }
  QStringList dirs() const { return {userDir.path(), systemDir.path()}; }

  QTemporaryDir userDir;
  QTemporaryDir systemDir;
};

TEST_F(SoundThemesTest, ASoundIsLookedUpInTheChosenThemeItsParentsThenFreedesktop) {
  struct Case {
    QString name;
    QString theme;
    QString locale;
    QString expected;
  };
  const QList<Case> cases{
      {"device-added", "Ocean", "", user("Ocean/stereo/device-added.wav")},
      // Only stereo folders count; the parent theme has it.
      {"device-removed", "Ocean", "", system("base/stereo/device-removed.ogg")},
      {"bell", "Ocean", "", system("bell", "freedesktop/stereo")},
      {"device-added", "", "", system("device-added", "freedesktop/stereo")},
      {"device-added", "NotInstalled", "", system("device-added", "freedesktop/stereo")},
      // A theme may silence a sound.
      {"device-added", "Quiet", "", QString()},
      // A name not found whole is tried shorter.
      {"device-added-usb", "Ocean", "", user("Ocean/stereo/device-added.wav")},
      {"bell", "Ocean", "de_DE", system("de/bell.oga", "freedesktop/stereo")},
      {"bell", "Ocean", "fr_FR", system("bell", "freedesktop/stereo")},
      {"unthemed-chime", "Ocean", "", system("unthemed-chime.oga", QString())},
      // libcanberra gives up on a theme that inherits itself, and so plays nothing.
      {"device-added", "Loop", "", QString()},
      {"no-such-sound", "Ocean", "", QString()},
      {"../stereo/device-added", "Ocean", "", QString()},
      {"device-added", "../freedesktop", "", system("device-added", "freedesktop/stereo")},
      {QString(), "Ocean", "", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.name + " in " + c.theme + " " + c.locale).toStdString());
    EXPECT_EQ(CanberraSystemSounds::themeFile(c.name, c.theme, dirs(), c.locale), c.expected);
  }
}

TEST_F(SoundThemesTest, WithoutTheFreedesktopThemeTheDesktopsThemeStillSounds) {
  QDir(systemDir.filePath("sounds/freedesktop")).removeRecursively();
  qputenv("XDG_DATA_HOME", userDir.path().toUtf8());
  qputenv("XDG_DATA_DIRS", systemDir.path().toUtf8());
  CanberraSystemSounds ocean([] { return QStringLiteral("Ocean"); });
  EXPECT_NE(ocean.named("device-added"), nullptr);
  EXPECT_NE(ocean.named("device-removed"), nullptr);
  CanberraSystemSounds none([] { return QString(); });
  EXPECT_EQ(none.named("device-added"), nullptr);
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_DATA_DIRS");
}

TEST(CanberraSystemSoundsTest, TheInstalledThemeHasTheRecordingSoundsAndNotMadeUpOnes) {
  CanberraSystemSounds sounds([] { return QString(); });
  EXPECT_NE(sounds.named("device-added"), nullptr);
  EXPECT_NE(sounds.named("device-removed"), nullptr);
  EXPECT_EQ(sounds.named("no-such-sound-anywhere"), nullptr);
}

// Where no settings daemon publishes it, the GNOME setting names the theme.
TEST(CanberraSystemSoundsTest, TheDesktopsThemeComesFromGSettingsWithoutASettingsDaemon) {
  QTemporaryDir config;
  write(config.filePath("glib-2.0/settings/keyfile"), "[org/gnome/desktop/sound]\ntheme-name='Ocean'\n");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("GSETTINGS_BACKEND", "keyfile");
  qunsetenv("DISPLAY");
  EXPECT_EQ(CanberraSystemSounds::desktopSoundTheme(), "Ocean");
}

}  // namespace
}  // namespace wendril
