#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "support/SmallDisk.h"

using namespace wendril;

TEST(FileIO, WritesWholeFileCreatingFolders) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a/b/file.json"));
  ASSERT_TRUE(writeFileAtomically(path, "[1]"));
  EXPECT_EQ(readWholeFile(path), QByteArray("[1]"));
  ASSERT_TRUE(writeFileAtomically(path, "[2]"));
  EXPECT_EQ(readWholeFile(path), QByteArray("[2]"));
  EXPECT_FALSE(readWholeFile(dir.filePath(QStringLiteral("missing"))).has_value());
}

TEST(FileIO, FailedWriteKeepsThePreviousFile) {
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("blocker"));
  ASSERT_TRUE(writeFileAtomically(blocker, "x"));
  QString error;
  // A folder cannot be made where a file stands.
  EXPECT_FALSE(writeFileAtomically(blocker + QStringLiteral("/child.json"), "y", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(readWholeFile(blocker), QByteArray("x"));
}

TEST(AppPaths, OverrideAndXdgDefault) {
  qputenv("WENDRIL_DATA_DIR", "/tmp/wendril-test-root/");
  EXPECT_EQ(AppPaths::dataRoot(), QStringLiteral("/tmp/wendril-test-root"));
  EXPECT_EQ(AppPaths::path(QStringLiteral("debug-log.json")), QStringLiteral("/tmp/wendril-test-root/debug-log.json"));
  qunsetenv("WENDRIL_DATA_DIR");
  qputenv("XDG_DATA_HOME", "/tmp/xdg");
  EXPECT_EQ(AppPaths::dataRoot(), QStringLiteral("/tmp/xdg/Wendril"));
  qunsetenv("XDG_DATA_HOME");
}

TEST(SettingsStore, IniValuesReadBackTyped) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("settings.ini"));
  {
    QSettingsStore store(ini);
    store.setValue(QStringLiteral("cleanupEnabled"), true);
    store.setValue(QStringLiteral("chordBinding.pushToTalk"), QStringLiteral("{\"keys\":[]}"));
    store.setValue(QStringLiteral("temperature"), 0.25);
  }
  QSettingsStore store(ini);
  EXPECT_TRUE(store.boolValue(QStringLiteral("cleanupEnabled"), false));
  EXPECT_EQ(store.stringValue(QStringLiteral("chordBinding.pushToTalk")), QStringLiteral("{\"keys\":[]}"));
  EXPECT_DOUBLE_EQ(store.doubleValue(QStringLiteral("temperature"), 1.0), 0.25);
  EXPECT_EQ(store.intValue(QStringLiteral("never"), 5), 5);
  EXPECT_FALSE(store.optionalString(QStringLiteral("never")).has_value());
  store.remove(QStringLiteral("cleanupEnabled"));
  EXPECT_FALSE(store.contains(QStringLiteral("cleanupEnabled")));
}

TEST(FileIO, AFullDiskKeepsThePreviousFile) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString path = disk.filePath(QStringLiteral("store/copy-history.json"));
  ASSERT_TRUE(writeFileAtomically(path, QByteArray(1000, 'a')));
  ASSERT_TRUE(disk.fill());
  // Small and large writes: one stays in the write buffer until the end, one goes straight out.
  for (const qsizetype size : {qsizetype(100), qsizetype(64 * 1024)}) {
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, QByteArray(size, 'b'), &error)) << size;
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readWholeFile(path), QByteArray(1000, 'a')) << size;
    // No temporary is left behind to take the space.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"copy-history.json"});
  }
  disk.unfill();
  EXPECT_TRUE(writeFileAtomically(path, QByteArray(100, 'c')));
  EXPECT_EQ(readWholeFile(path), QByteArray(100, 'c'));
}

TEST(FileIO, FilesAndTheFoldersMadeForThemAreTheOwnersAlone) {
  QTemporaryDir dir;
  const QString existing = dir.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkdir(existing));
  QFile::setPermissions(existing, QFileDevice::Permissions(0x7755));
  const QString path = existing + QStringLiteral("/new/deeper/file.json");
  ASSERT_TRUE(writeFileAtomically(path, "[]"));
  const auto mode = [](const QString& p) { return QFileInfo(p).permissions() & QFileDevice::Permissions(0xf0ff); };
  constexpr QFileDevice::Permissions file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  constexpr QFileDevice::Permissions folder = file | QFileDevice::ExeOwner;
  const auto others = QFileDevice::Permissions(0x00ff);
  EXPECT_EQ(mode(path) & others, QFileDevice::Permissions());
  EXPECT_EQ(mode(path) & file, file);
  EXPECT_EQ(mode(existing + QStringLiteral("/new")) & others, QFileDevice::Permissions());
  EXPECT_EQ(mode(existing + QStringLiteral("/new/deeper")) & folder, folder);
  // A folder that was there is not ours to close.
  EXPECT_NE(mode(existing) & others, QFileDevice::Permissions());

  // An older copy readable by others is closed by the next write.
  const QString wide = dir.filePath(QStringLiteral("wide.json"));
  QFile f(wide);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QFile::setPermissions(wide, QFileDevice::Permissions(0x6644));
  ASSERT_TRUE(writeFileAtomically(wide, "{}"));
  EXPECT_EQ(mode(wide) & others, QFileDevice::Permissions());

  ASSERT_TRUE(makePrivateFolder(existing));
  EXPECT_EQ(mode(existing) & others, QFileDevice::Permissions());
  QFile::setPermissions(wide, QFileDevice::Permissions(0x6644));
  EXPECT_TRUE(restrictToOwner(wide));
  EXPECT_EQ(mode(wide) & others, QFileDevice::Permissions());
  EXPECT_TRUE(restrictToOwner(dir.filePath(QStringLiteral("missing"))));
}
