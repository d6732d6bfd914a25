#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "core/FileIO.h"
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

// A link at the entry's place (to the user's notes, say) is never written through: it is moved aside
// as it is, under a name the session does not start, the log says so, and an entry of the app's own
// takes its place.
TEST(XdgAutostartLoginItemsTest, ALinkInTheEntrysPlaceIsMovedAsideAndNeverWrittenThrough) {
  QTemporaryDir dir;
  ScopedConfigHome home(dir.path().toUtf8());
  const QByteArray notes = "# My notes\n- oats\n";
  const QString notesPath = dir.filePath(QStringLiteral("notes.txt"));
  ASSERT_TRUE(writeFileAtomically(notesPath, notes));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("autostart"))));
  const QString path = XdgAutostartLoginItems::entryPath();
  ASSERT_TRUE(QFile::link(notesPath, path));
  XdgAutostartLoginItems items(QStringLiteral("/usr/bin/wendril"));
  QStringList lines;
  items.debugLogger = [&lines](DebugLogCategory, const QString& line) { lines.append(line); };
  QString error;
  ASSERT_TRUE(items.registerMainApp(&error)) << error.toStdString();
  EXPECT_EQ(readWholeFile(notesPath), notes);
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_TRUE(items.isMainAppRegistered());
  const QStringList kept =
      QDir(dir.filePath(QStringLiteral("autostart"))).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  ASSERT_EQ(kept.size(), 2) << kept.join(' ').toStdString();
  const QString moved = kept[0] == QStringLiteral("wendril.desktop") ? kept[1] : kept[0];
  EXPECT_TRUE(moved.startsWith(QStringLiteral("wendril.desktop.moved-"))) << moved.toStdString();
  EXPECT_FALSE(moved.endsWith(QStringLiteral(".desktop"))) << "the session would start it";
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("autostart/") + moved)).symLinkTarget(), notesPath);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(moved) && lines[0].contains(notesPath)) << lines[0].toStdString();
  // A later registration writes over its own entry, quietly.
  ASSERT_TRUE(items.registerMainApp());
  EXPECT_EQ(lines.size(), 1);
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
