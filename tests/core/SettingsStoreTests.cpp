#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "core/SettingsStore.h"

using namespace wendril;

namespace {

TEST(QSettingsStore, ChangesOfOneTurnAreWrittenTogetherOnTheNext) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.conf"));
  QSettingsStore store(path);
  for (int i = 0; i < 10; ++i) store.setValue(QStringLiteral("key%1").arg(i), i);
  store.remove(QStringLiteral("key3"));

  EXPECT_EQ(store.value(QStringLiteral("key9")).toInt(), 9) << "changes are seen at once";
  EXPECT_FALSE(store.contains(QStringLiteral("key3")));
  EXPECT_FALSE(QFile::exists(path)) << "but not written while the turn lasts";

  QCoreApplication::sendPostedEvents();
  const QSettings onDisk(path, QSettings::IniFormat);
  EXPECT_EQ(onDisk.allKeys().size(), 9);
  EXPECT_EQ(onDisk.value(QStringLiteral("key9")).toInt(), 9);
  EXPECT_FALSE(onDisk.contains(QStringLiteral("key3")));
}

TEST(QSettingsStore, ChangesNotYetWrittenSurviveARestart) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.conf"));
  {
    QSettingsStore store(path);
    store.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-tiny.en"));
    store.setValue(QStringLiteral("playSounds"), false);
  }
  const QSettingsStore again(path);
  EXPECT_EQ(again.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-tiny.en"));
  EXPECT_FALSE(again.boolValue(QStringLiteral("playSounds"), true));
}

}  // namespace
