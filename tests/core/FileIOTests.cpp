#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/SettingsStore.h"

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
