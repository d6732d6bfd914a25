// Whose reads count as a window's: a Wine program's clipboard is read by the session's
// explorer.exe, a process that is neither the program nor its parent. The session's programs are
// found by the index's own thread; a request reads what it found.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/linux/WineSessionIndex.h"
#include "platform/linux/X11PasteSupport.h"
#include "support/Await.h"

namespace wendril {
namespace {

TEST(X11PasteSupportTest, AWineProgramReadsForEveryProgramOfItsSessionAndNoOther) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Stand-ins that only sleep, named as Wine's loader and as any other program.
  const QString wine = dir.filePath(QStringLiteral("wine64-preloader"));
  const QString other = dir.filePath(QStringLiteral("notwine"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), wine));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), other));
  for (const QString& program : {wine, other}) {
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  const QString home = dir.filePath(QStringLiteral("home"));
  const QString prefix = home + QStringLiteral("/.wine");
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  const QString linked = dir.filePath(QStringLiteral("linked"));
  ASSERT_TRUE(QDir().mkpath(prefix));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QFile::link(prefix, linked));

  struct Started {
    const char* name;
    QString program;
    QString winePrefix;  // empty: none set, the home's default
    bool sameSession;    // reads for the first one's session
  };
  const std::vector<Started> processes = {
      {"the program", wine, prefix, true},
      {"explorer.exe of the same prefix", wine, prefix, true},
      {"the default prefix, unnamed", wine, QString(), true},
      {"the same prefix through a link", wine, linked, true},
      {"another prefix", wine, elsewhere, false},
      {"not a Wine program", other, prefix, false},
  };
  std::vector<std::unique_ptr<QProcess>> running;
  for (const Started& started : processes) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home);
    if (!started.winePrefix.isEmpty()) environment.insert(QStringLiteral("WINEPREFIX"), started.winePrefix);
    process->setProcessEnvironment(environment);
    process->start(started.program, {QStringLiteral("60")});
    ASSERT_TRUE(process->waitForStarted()) << started.name;
    running.push_back(std::move(process));
  }
  const auto pid = [&](std::size_t i) { return static_cast<qint32>(running[i]->processId()); };

  WineSessionIndex::shared().refreshNow();
  const QList<qint32> readsFor = x11paste::readsForProcessIDs(pid(1));
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(readsFor.contains(pid(i)), processes[i].sameSession) << processes[i].name;
  }
  EXPECT_TRUE(readsFor.contains(static_cast<qint32>(QCoreApplication::applicationPid()))) << "its parent";
  const QList<qint32> plain = x11paste::readsForProcessIDs(pid(5));
  EXPECT_FALSE(plain.contains(pid(0))) << "a program that is not Wine's reads for its parents alone";
  EXPECT_TRUE(plain.contains(static_cast<qint32>(QCoreApplication::applicationPid())));

  // A program started since the last look is found by the looks requests ask for, off their thread.
  WineSessionIndex::shared().refreshIntervalMs = 0;
  auto later = std::make_unique<QProcess>();
  later->setProcessEnvironment(running[0]->processEnvironment());
  later->start(wine, {QStringLiteral("60")});
  ASSERT_TRUE(later->waitForStarted());
  const auto laterPid = static_cast<qint32>(later->processId());
  running.push_back(std::move(later));
  EXPECT_TRUE(test::spinUntil([&] { return x11paste::readsForProcessIDs(pid(1)).contains(laterPid); }, 30000));
  WineSessionIndex::shared().refreshIntervalMs = 1000;

  for (auto& process : running) {
    process->kill();
    process->waitForFinished();
  }
}

}  // namespace
}  // namespace wendril
