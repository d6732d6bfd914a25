// What the settings store does with whatever stands where its file should be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "core/StoreReadLimits.h"
#include "support/ManualClock.h"

using namespace wendril;

namespace {

const QByteArray valid = "[General]\nspeechModel=tiny\n";
// A quote left open: read as far as it goes, and the file is kept before it is written over.
const QByteArray damaged = "[General]\ncleanupPrompt=\"Rewrite this\nspeechModel=tiny\n";

enum class Standing { fifo, linkToZero, folder, oversized, linkToDamaged, linkToValid };

struct Case {
  const char* name;
  Standing standing;
};

class SettingsFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsFileTest, TheStoreStartsAndWhatStoodThereIsKeptOrWrittenThroughItsLink) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("config/Wendril.ini"));
  const QString target = dir.filePath(QStringLiteral("dotfiles/Wendril.ini"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("config"))));
  const QByteArray name = QFile::encodeName(path);
  const Standing standing = GetParam().standing;
  switch (standing) {
    case Standing::fifo:
      ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
      break;
    case Standing::linkToZero:
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
      break;
    case Standing::folder:
      ASSERT_TRUE(QDir().mkpath(path));
      break;
    case Standing::oversized: {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(storeReadLimits::settings + 1));
      break;
    }
    case Standing::linkToDamaged:
    case Standing::linkToValid:
      ASSERT_TRUE(writeFileAtomically(target, standing == Standing::linkToValid ? valid : damaged));
      ASSERT_TRUE(QFile::link(target, path));
      break;
  }

  test::ManualClock clock;
  {
    IniSettingsStore store(path, true);
    store.clock = &clock;
    const bool readable = standing == Standing::linkToValid || standing == Standing::linkToDamaged;
    EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), readable ? QStringLiteral("tiny") : QString());
    store.setValue(QStringLiteral("playSounds"), true);
    store.flush();
    EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
    const QString kept = store.keptCopyPath();
    if (standing == Standing::linkToValid) {
      EXPECT_TRUE(kept.isEmpty());
    } else {
      ASSERT_FALSE(kept.isEmpty());
      // The thing itself, moved: a link still leads to the untouched file.
      EXPECT_EQ(QFileInfo(kept).isSymLink(), standing == Standing::linkToZero || standing == Standing::linkToDamaged);
      EXPECT_EQ(QFileInfo(kept).isDir(), standing == Standing::folder);
    }
  }

  if (standing == Standing::linkToValid) {
    EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays";
    const IniSettingsStore again(path);
    EXPECT_TRUE(again.boolValue(QStringLiteral("playSounds"), false)) << "written through the link";
    EXPECT_EQ(again.stringValue(QStringLiteral("speechModel")), QStringLiteral("tiny"));
    return;
  }
  if (standing == Standing::linkToDamaged) {
    EXPECT_EQ(readWholeFile(target), damaged) << "the target is not touched";
  }
  // A file of the store's own in its place.
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_TRUE(QFileInfo(path).isFile());
  const IniSettingsStore again(path);
  EXPECT_TRUE(again.loadProblems().isEmpty());
  EXPECT_TRUE(again.boolValue(QStringLiteral("playSounds"), false));
}

INSTANTIATE_TEST_SUITE_P(Standings, SettingsFileTest,
                         ::testing::Values(Case{"fifo", Standing::fifo}, Case{"linkToZero", Standing::linkToZero},
                                           Case{"folder", Standing::folder}, Case{"oversized", Standing::oversized},
                                           Case{"linkToDamaged", Standing::linkToDamaged},
                                           Case{"linkToValid", Standing::linkToValid}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
