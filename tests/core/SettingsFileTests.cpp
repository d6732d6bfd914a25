// What the settings store does with whatever stands where its file should be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "core/StoreReadLimits.h"
#include "support/ManualClock.h"

using namespace wendril;

namespace {

// Plainly the app's: a settings file once set up.
const QByteArray valid = "[General]\nonboardingCompleted=true\nspeechModel=tiny\n";
// A quote left open: read as far as it goes, and the file is kept before it is written over.
const QByteArray damaged = "[General]\nonboardingCompleted=true\ncleanupPrompt=\"Rewrite this\nspeechModel=tiny\n";
// Another program's INI that shares one key name with the app's settings.
const QByteArray sharedKey = "[General]\npreferredLanguage=en\nvoice=Kate\n";

// Notes of the user's that happen to read as INI, but hold none of the app's settings.
const QByteArray hashNotes = "# Groceries\n## Monday\n#- oats\n#- a pop filter\n";
const QByteArray keyNotes = "milk = 2 litres\nbread = rye, sliced\n";

enum class Standing {
  fifo,
  linkToZero,
  folder,
  oversized,
  linkToDamaged,
  linkToValid,
  linkToHashNotes,
  linkToKeyNotes,
  linkToEmpty,
  linkToForeign,
  linkToSharedKey
};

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
    case Standing::linkToForeign:
      ASSERT_TRUE(writeFileAtomically(target, standing == Standing::linkToDamaged ? damaged : valid));
      ASSERT_TRUE(QFile::link(target, path));
      if (standing == Standing::linkToForeign) {
        if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
      }
      break;
    case Standing::linkToHashNotes:
    case Standing::linkToKeyNotes:
    case Standing::linkToEmpty:
    case Standing::linkToSharedKey:
      ASSERT_TRUE(writeFileAtomically(target, standing == Standing::linkToHashNotes   ? hashNotes
                                              : standing == Standing::linkToKeyNotes  ? keyNotes
                                              : standing == Standing::linkToSharedKey ? sharedKey
                                                                                      : QByteArray()));
      ASSERT_TRUE(QFile::link(target, path));
      break;
  }
  const std::optional<QByteArray> targetBefore = readWholeFile(target);

  test::ManualClock clock;
  {
    IniSettingsStore store(path, true, [](const QString& key) {
      return key == QStringLiteral("speechModel") || key == QStringLiteral("playSounds") ||
             key == QStringLiteral("onboardingCompleted") || key == QStringLiteral("preferredLanguage");
    });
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
      EXPECT_EQ(QFileInfo(kept).isSymLink(),
                standing != Standing::fifo && standing != Standing::folder && standing != Standing::oversized);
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
  if (standing != Standing::linkToZero && QFileInfo(target).isFile()) {
    EXPECT_EQ(readWholeFile(target), targetBefore) << "the target is not touched";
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
                                           Case{"linkToValid", Standing::linkToValid},
                                           Case{"linkToHashNotes", Standing::linkToHashNotes},
                                           Case{"linkToKeyNotes", Standing::linkToKeyNotes},
                                           Case{"linkToEmpty", Standing::linkToEmpty},
                                           Case{"linkToForeign", Standing::linkToForeign},
                                           Case{"linkToSharedKey", Standing::linkToSharedKey}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
