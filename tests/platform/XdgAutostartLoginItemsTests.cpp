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
