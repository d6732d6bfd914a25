#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/linux/XdgAutostartLoginItems.h"

using namespace wendril;

namespace {

// Points XDG_CONFIG_HOME somewhere for one test.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const QByteArray& value) : old(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", value);
  }
  ~ScopedConfigHome() { qputenv("XDG_CONFIG_HOME", old); }

 private:
  QByteArray old;
};

}  // namespace

TEST(XdgAutostartLoginItemsTest, WritesADesktopEntryThatStartsTheGivenProgram) {
  QTemporaryDir dir;
  ScopedConfigHome home(dir.path().toUtf8());
  XdgAutostartLoginItems items(QStringLiteral("/opt/my \"apps\"/wendril"));

  QString error;
  ASSERT_TRUE(items.registerMainApp(&error)) << error.toStdString();
  const QString path = dir.filePath(QStringLiteral("autostart/wendril.desktop"));
  EXPECT_EQ(XdgAutostartLoginItems::entryPath(), path);

  QSettings entry(path, QSettings::IniFormat);
  entry.beginGroup(QStringLiteral("Desktop Entry"));
  EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
  EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Wendril"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("\nExec=\"/opt/my \\\"apps\\\"/wendril\"\n"));
}

TEST(XdgAutostartLoginItemsTest, ARelativeConfigHomeIsIgnoredAndAnUnwritableOneIsAnError) {
  {
    ScopedConfigHome home("relative/config");
    EXPECT_TRUE(XdgAutostartLoginItems::entryPath().endsWith(QStringLiteral("/.config/autostart/wendril.desktop")));
  }
  QTemporaryDir dir;
  QFile blocker(dir.filePath(QStringLiteral("autostart")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  ScopedConfigHome home(dir.path().toUtf8());
  QString error;
  EXPECT_FALSE(XdgAutostartLoginItems(QStringLiteral("/usr/bin/wendril")).registerMainApp(&error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(XdgAutostartLoginItemsTest, TellsWhetherTheEntryStartsTheAppAndRemovesIt) {
  QTemporaryDir dir;
  ScopedConfigHome home(dir.path().toUtf8());
  XdgAutostartLoginItems items(QStringLiteral("/usr/bin/wendril"));
  EXPECT_FALSE(items.isMainAppRegistered());
  // Removing an entry that is not there is not a failure.
  EXPECT_TRUE(items.unregisterMainApp());

  ASSERT_TRUE(items.registerMainApp());
  EXPECT_TRUE(items.isMainAppRegistered());
  {
    // The desktop skips an entry marked hidden or disabled.
    QSettings entry(XdgAutostartLoginItems::entryPath(), QSettings::IniFormat);
    entry.setValue(QStringLiteral("Desktop Entry/Hidden"), true);
  }
  EXPECT_FALSE(items.isMainAppRegistered());

  QString error;
  EXPECT_TRUE(items.unregisterMainApp(&error)) << error.toStdString();
  EXPECT_FALSE(QFile::exists(XdgAutostartLoginItems::entryPath()));
  EXPECT_FALSE(items.isMainAppRegistered());
}
