#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "app/CopyHistoryHandOver.h"
#include "app/SingleInstance.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "history/CopyHistoryStore.h"
#include "support/Await.h"
#include "support/FakePasteboard.h"
#include "support/ScopedDataDir.h"
#include "support/SmallDisk.h"

using namespace wendril;
using Claim = SingleInstance::Claim;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingleInstance> make(const QString& dataRoot) {
    return std::make_unique<SingleInstance>(dataRoot, sockets.path());
  }

  QTemporaryDir sockets;
};

TEST_F(SingleInstanceTest, ASecondLaunchForTheSameDataFolderTellsTheFirstAndEnds) {
  QTemporaryDir data;
  const auto first = make(data.path());
  ASSERT_EQ(first->claim(), Claim::first);
  QSignalSpy launches(first.get(), &SingleInstance::anotherLaunch);

  const auto second = make(data.path() + QStringLiteral("/"));
  EXPECT_EQ(second->claim(), Claim::another);
  ASSERT_TRUE(launches.count() == 1 || launches.wait(5000));
  EXPECT_EQ(launches.count(), 1);

  // A launch with another data folder (a test, another profile) runs beside them.
  QTemporaryDir otherData;
  const auto elsewhere = make(otherData.path());
  EXPECT_EQ(elsewhere->claim(), Claim::first);
  EXPECT_NE(elsewhere->serverName(), first->serverName());
}

TEST_F(SingleInstanceTest, AReadOnlyDataFolderStartsTheAppAndItsSocketAloneKeepsALaterLaunchOut) {
  test::SmallDisk disk(1 << 20);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  const auto first = make(disk.path());
  EXPECT_EQ(first->claim(), Claim::readOnly) << first->refusal().toStdString();
  EXPECT_FALSE(first->readOnlyReason().isEmpty());
  QSignalSpy launches(first.get(), &SingleInstance::anotherLaunch);

  const auto second = make(disk.path());
  EXPECT_EQ(second->claim(), Claim::another);
  ASSERT_TRUE(launches.count() == 1 || launches.wait(5000));
  EXPECT_TRUE(QDir(disk.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
  QTemporaryDir data;
  const auto instance = make(data.path());
  // A bound socket whose process is gone: the file stays, nobody accepts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(instance->serverName());
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(instance->serverName()));

  EXPECT_EQ(instance->claim(), Claim::first);
  QSignalSpy launches(instance.get(), &SingleInstance::anotherLaunch);
  EXPECT_EQ(make(data.path())->claim(), Claim::another);
  EXPECT_TRUE(launches.count() == 1 || launches.wait(5000));
}

// A socket of the app's name that takes a launch's request and never answers is no app that came
// forward, and no socket left by a crash either (something listens: a Wendril stopped or busy, its
// lock perhaps deleted): the launch ends saying nothing answered, and leaves the socket as it is,
// whether the data folder is held or free.
TEST_F(SingleInstanceTest, ASilentSocketOfTheAppsNameIsNeverTakenForARunningApp) {
  for (const bool folderHeld : {false, true}) {
    SCOPED_TRACE(folderHeld ? "the folder held by another program" : "the folder free");
    QTemporaryDir data;
    QTemporaryDir runtime;
    auto launch = std::make_unique<SingleInstance>(data.path(), runtime.path());
    launch->answerTimeoutMs = 100;
    // A raw listener: connections wait in its backlog, never accepted, never answered.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(launch->serverName());
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int held = -1;
    if (folderHeld) {
      held = ::open(QFile::encodeName(launch->lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(launch->claim(), Claim::anotherSilent);
    } else {
      struct stat before {};
      ASSERT_EQ(::lstat(path.constData(), &before), 0);
      ASSERT_EQ(launch->claim(), Claim::anotherSilent);
      const QStringList notes = launch->takeNotes();
      ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
      EXPECT_TRUE(notes.first().contains(QStringLiteral("nothing answered"))) << notes.first().toStdString();
      struct stat after {};
      ASSERT_EQ(::lstat(path.constData(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the listening socket was replaced";
      // The lock it took went back with the claim.
      EXPECT_FALSE(launch->lockStandsAsOwn());
      const int probe = ::open(QFile::encodeName(launch->lockFilePath()).constData(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(probe, 0);
      EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
      ::close(probe);
    }
    if (held >= 0) ::close(held);
    ::close(listener);
  }
}

TEST_F(SingleInstanceTest, TheDataFolderItselfIsHeldSoALaunchWithAnotherRuntimeFolderEndsToo) {
  QTemporaryDir data;
  QTemporaryDir otherSockets;
  auto first = make(data.path());
  ASSERT_EQ(first->claim(), Claim::first);
  EXPECT_TRUE(QFile::exists(first->lockFilePath()));
  EXPECT_TRUE(first->lockFilePath().startsWith(data.path()));

  // Its socket is where the first one's is not: it cannot ask it to come forward.
  SingleInstance elsewhere(data.path(), otherSockets.path());
  EXPECT_EQ(elsewhere.claim(), Claim::anotherUnreachable);
  // One that can reach it still does.
  QSignalSpy launches(first.get(), &SingleInstance::anotherLaunch);
  EXPECT_EQ(make(data.path())->claim(), Claim::another);
  EXPECT_TRUE(launches.count() == 1 || launches.wait(5000));

  // The lock goes with the app that held it.
  first.reset();
  EXPECT_EQ(elsewhere.claim(), Claim::first);
}

TEST_F(SingleInstanceTest, AnAppThatEndedLeavesTheFolderFree) {
  QTemporaryDir data;
  make(data.path())->claim();
  EXPECT_EQ(make(data.path())->claim(), Claim::first);
}

// Whatever stands where the lock should be never switches the check off: it is moved aside as it
// is (a link as the link, its target untouched) and the lock made anew, so a launch with another
// runtime folder still meets it; a lock that cannot be made at all refuses the start.
TEST_F(SingleInstanceTest, ALockPathThatCannotBeLockedIsMovedAsideAndMadeAnewOrTheStartIsRefused) {
  QTemporaryDir home;
  const QString notes = home.filePath(QStringLiteral("notes.txt"));
  const QByteArray notesText = "# Groceries\n- oats\n";
  const struct {
    const char* name;
    std::function<void(const QString& lock)> place;
  } cases[] = {
      {"link to a notes file",
       [&](const QString& lock) {
         QFile file(notes);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(notesText);
         file.close();
         ASSERT_TRUE(QFile::link(notes, lock));
       }},
      {"dangling link", [&](const QString& lock) { ASSERT_TRUE(QFile::link(home.filePath("gone"), lock)); }},
      {"folder", [](const QString& lock) { ASSERT_TRUE(QDir().mkpath(lock + QStringLiteral("/inside"))); }},
      {"FIFO", [](const QString& lock) { ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0); }},
      {"file of another user",
       [](const QString& lock) {
         QFile file(lock);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.close();
         // As root a file can be handed to "nobody"; otherwise this case is a plain file.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir data;
    QTemporaryDir otherSockets;
    auto first = make(data.path());
    c.place(first->lockFilePath());
    ASSERT_EQ(first->claim(), Claim::first);
    const QFileInfo lock(first->lockFilePath());
    EXPECT_TRUE(lock.isFile() && !lock.isSymLink());
    SingleInstance elsewhere(data.path(), otherSockets.path());
    EXPECT_EQ(elsewhere.claim(), Claim::anotherUnreachable);
    const QStringList notesOfFirst = first->takeNotes();
    const bool plainFile = QString(c.name) == "file of another user" && ::geteuid() != 0;
    if (plainFile) continue;
    const QStringList aside =
        QDir(data.path())
            .entryList({QStringLiteral("wendril.unusable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    EXPECT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    ASSERT_EQ(notesOfFirst.size(), 1);
    EXPECT_TRUE(notesOfFirst[0].contains(QStringLiteral("moved aside"))) << notesOfFirst[0].toStdString();
  }
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), notesText) << "a linked file is never written";

  // Nowhere to make the lock: refused, with a reason, rather than run without it.
  QTemporaryDir parent;
  auto refused = make(parent.filePath(QStringLiteral("missing/data")));
  EXPECT_EQ(refused->claim(), Claim::refused);
  EXPECT_TRUE(refused->refusal().contains(QStringLiteral("WENDRIL_DATA_DIR"))) << refused->refusal().toStdString();
}

// Two launches at once (autostart and a click) over a damaged lock: whichever moves the damage
// aside, the other never moves the lock the first has just made. Each launch has a runtime folder
// of its own, so the lock alone decides.
TEST_F(SingleInstanceTest, TwoLaunchesRacingOverADamagedLockEndWithExactlyOneApp) {
  const struct {
    const char* name;
    std::function<void(const QString& lock)> place;
    int rounds;
  } damages[] = {
      {"folder", [](const QString& lock) { QDir().mkpath(lock + QStringLiteral("/inside")); }, 200},
      {"dangling link", [](const QString& lock) { QFile::link(lock + QStringLiteral(".gone"), lock); }, 50},
      {"FIFO", [](const QString& lock) { ::mkfifo(QFile::encodeName(lock).constData(), 0600); }, 50},
  };
  for (const auto& damage : damages) {
    const int rounds = damage.rounds;
    SCOPED_TRACE(damage.name);
    int twoApps = 0;
    int noApp = 0;
    for (int round = 0; round < rounds; ++round) {
      QTemporaryDir data;
      damage.place(QDir(data.path()).filePath(QStringLiteral("wendril.lock")));
      std::barrier start(2);
      std::barrier claimed(2);
      std::atomic<int> firsts = 0;
      std::atomic<int> others = 0;
      const auto launch = [&] {
        QTemporaryDir runtime;
        SingleInstance instance(data.path(), runtime.path());
        start.arrive_and_wait();
        const Claim claim = instance.claim();
        if (claim == Claim::first) ++firsts;
        if (claim == Claim::anotherUnreachable) ++others;
        // The winner holds its lock until both have claimed.
        claimed.arrive_and_wait();
      };
      std::unique_ptr<QThread> a(QThread::create(launch));
      std::unique_ptr<QThread> b(QThread::create(launch));
      a->start();
      b->start();
      a->wait();
      b->wait();
      if (firsts > 1) ++twoApps;
      if (firsts == 0 || others != 1) ++noApp;
    }
    EXPECT_EQ(twoApps, 0) << "of " << rounds;
    EXPECT_EQ(noApp, 0) << "of " << rounds;
  }
}

// Another launch that could not take the data folder's lock in time (a loaded machine) acts in the
// instant between this launch's look at the damaged lock and its move: it moves the damage aside
// itself, and may already have made and locked its own lock there.
struct Interloper {
  QByteArray lock;
  bool makesItsLock = false;
  int lockFd = -1;
  bool acted = false;
};
Interloper* interloper = nullptr;

int renameAfterAnInterloper(const char* from, const char* to, unsigned int flags) {
  if (interloper && !interloper->acted && interloper->lock == from) {
    interloper->acted = true;
    ::rename(from, (interloper->lock + ".moved-by-the-other").constData());
    if (interloper->makesItsLock) {
      interloper->lockFd = ::open(from, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ::flock(interloper->lockFd, LOCK_EX | LOCK_NB);
    }
  }
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

TEST_F(SingleInstanceTest, ALaunchThatFindsTheDamageMovedByAnotherNeverMovesTheOthersLock) {
  static const FileSystemCalls calls{renameAfterAnInterloper, ::fchmod, ::chmod};
  for (const bool makesItsLock : {false, true}) {
    SCOPED_TRACE(makesItsLock ? "the other made its lock" : "the other only moved the damage");
    QTemporaryDir data;
    const QString lockPath = QDir(data.path()).filePath(QStringLiteral("wendril.lock"));
    ASSERT_TRUE(QDir().mkpath(lockPath + QStringLiteral("/inside")));
    Interloper other{QFile::encodeName(lockPath), makesItsLock};
    interloper = &other;
    setFileSystemCallsForTesting(&calls);
    const auto instance = make(data.path());
    const Claim claim = instance->claim();
    setFileSystemCallsForTesting(nullptr);
    interloper = nullptr;
    ASSERT_TRUE(other.acted);
    if (makesItsLock) {
      // The other's lock stands where it made it, and this launch did not take the folder.
      EXPECT_EQ(claim, Claim::anotherUnreachable);
      struct stat atPath {};
      struct stat others {};
      ASSERT_EQ(::lstat(QFile::encodeName(lockPath).constData(), &atPath), 0);
      ASSERT_EQ(::fstat(other.lockFd, &others), 0);
      EXPECT_EQ(atPath.st_ino, others.st_ino);
      ::close(other.lockFd);
    } else {
      // Nothing was left to move: this launch makes the lock and runs.
      EXPECT_EQ(claim, Claim::first) << instance->refusal().toStdString();
    }
  }
}

// A lock deleted or replaced while the app runs (a "stale lock" clean-up) is made again at the
// next check, and said; a launch from another session then meets it as before.
TEST_F(SingleInstanceTest, ALockGoneWhileTheAppRunsIsMadeAgainSoALaterLaunchStillEnds) {
  QTemporaryDir home;
  const QString notes = home.filePath(QStringLiteral("notes.txt"));
  const QByteArray notesText = "# Groceries\n- oats\n";
  const auto writeNotes = [&] {
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(notesText);
  };
  const struct {
    const char* name;
    std::function<void(const QString& lock)> change;
    bool movedAside;
  } cases[] = {
      {"deleted", [](const QString& lock) { ASSERT_TRUE(QFile::remove(lock)); }, false},
      {"replaced by an empty file",
       [](const QString& lock) {
         ASSERT_TRUE(QFile::remove(lock));
         QFile file(lock);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       false},
      {"replaced by a folder",
       [](const QString& lock) {
         ASSERT_TRUE(QFile::remove(lock));
         ASSERT_TRUE(QDir().mkdir(lock));
       },
       true},
      {"replaced by a link to notes",
       [&](const QString& lock) {
         writeNotes();
         ASSERT_TRUE(QFile::remove(lock));
         ASSERT_TRUE(QFile::link(notes, lock));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir data;
    QTemporaryDir otherSockets;
    auto first = make(data.path());
    // Checked on a timer; here at once and again, as often as the event loop turns.
    first->lockCheckInterval = std::chrono::milliseconds(1);
    QSignalSpy noted(first.get(), &SingleInstance::noted);
    ASSERT_EQ(first->claim(), Claim::first);
    EXPECT_TRUE(first->takeNotes().isEmpty());
    c.change(first->lockFilePath());
    ASSERT_TRUE(noted.wait(5000));
    const QString line = noted.first().first().toString();
    EXPECT_TRUE(line.contains(QStringLiteral("made again"))) << line.toStdString();
    EXPECT_EQ(line.contains(QStringLiteral("moved aside")), c.movedAside) << line.toStdString();
    const QFileInfo lock(first->lockFilePath());
    EXPECT_TRUE(lock.isFile() && !lock.isSymLink());

    SingleInstance elsewhere(data.path(), otherSockets.path());
    EXPECT_EQ(elsewhere.claim(), Claim::anotherUnreachable);
    // Nothing more to say while the lock stays.
    first->checkLock();
    EXPECT_EQ(noted.count(), 1);
  }
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), notesText) << "a linked file is never written";
}

// A backup or sync tool holding the data folder's own lock (for as long as it reads) never holds up
// the lock check: the folder lock is only tried, and the damaged lock moved aside after the look
// right before the move, all while the tool still holds the folder.
TEST_F(SingleInstanceTest, AFolderHeldByAnotherProgramNeverHoldsUpTheLockCheck) {
  QTemporaryDir data;
  auto first = make(data.path());
  std::vector<std::chrono::milliseconds> pauses;
  first->pause = [&pauses](std::chrono::milliseconds how) { pauses.push_back(how); };
  ASSERT_EQ(first->claim(), Claim::first);
  // A lock of its own on the folder, as another process's: flock locks of two opens conflict.
  const int holder = ::open(QFile::encodeName(data.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(QFile::remove(first->lockFilePath()));
  ASSERT_TRUE(QDir().mkdir(first->lockFilePath()));
  QSignalSpy noted(first.get(), &SingleInstance::noted);

  first->checkLock();
  ASSERT_EQ(noted.count(), 1);
  const QString line = noted.first().first().toString();
  EXPECT_TRUE(line.contains(QStringLiteral("made again"))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("moved aside"))) << line.toStdString();
  EXPECT_TRUE(QFileInfo(first->lockFilePath()).isFile());
  // A few short tries, and the folder was never waited on: the other program holds it still.
  std::chrono::milliseconds paused{0};
  for (const auto how : pauses) paused += how;
  EXPECT_LE(pauses.size(), static_cast<size_t>(first->folderLockTries - 1));
  EXPECT_LE(paused, std::chrono::milliseconds(100));
  const int other = ::open(QFile::encodeName(data.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(holder);
}

// The lock deleted while the app runs, then a launch from another session (another runtime folder)
// takes the folder: at its next check the first app finds the lock held, brings the new one
// forward and hands over, so only one app goes on writing the folder.
TEST_F(SingleInstanceTest, ALockTakenByAnotherAppWhileTheAppRunsEndsWithOneApp) {
  QTemporaryDir data;
  QTemporaryDir otherSockets;
  auto first = make(data.path());
  // Checked on a timer; here as often as the event loop turns.
  first->lockCheckInterval = std::chrono::milliseconds(1);
  QSignalSpy handedOver(first.get(), &SingleInstance::handedOver);
  QSignalSpy noted(first.get(), &SingleInstance::noted);
  ASSERT_EQ(first->claim(), Claim::first);
  ASSERT_TRUE(QFile::remove(first->lockFilePath()));

  SingleInstance second(data.path(), otherSockets.path());
  QSignalSpy secondShown(&second, &SingleInstance::anotherLaunch);
  QSignalSpy leaving(&second, &SingleInstance::olderAppLeaving);
  QSignalSpy gone(&second, &SingleInstance::olderAppGone);
  ASSERT_EQ(second.claim(), Claim::first);
  // From the moment the other app holds it, not once the first hears of it.
  EXPECT_FALSE(first->lockStandsAsOwn());
  EXPECT_TRUE(second.lockStandsAsOwn());
  ASSERT_TRUE(handedOver.wait(5000));
  EXPECT_FALSE(first->lockStandsAsOwn());
  ASSERT_EQ(noted.count(), 1);
  const QString line = noted.first().first().toString();
  EXPECT_TRUE(line.contains(QStringLiteral("this one quits"))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("asked to come forward"))) << line.toStdString();
  EXPECT_TRUE(secondShown.count() == 1 || secondShown.wait(5000));
  // Said and done once.
  first->checkLock();
  EXPECT_EQ(handedOver.count(), 1);
  // The new app knows the old one is leaving, and when it has let go.
  EXPECT_TRUE(leaving.count() == 1 || leaving.wait(5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(gone.count(), 0) << "not before the old app let go";
  // The old app asks the new one to take the clipboard it serves, once.
  QSignalSpy offered(&second, &SingleInstance::olderAppOffersClipboard);
  ASSERT_TRUE(first->offerClipboard());
  EXPECT_TRUE(offered.wait(5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(offered.count(), 1);
  EXPECT_EQ(gone.count(), 0) << "the offer is no leaving";
  first->letGo();
  EXPECT_TRUE(gone.wait(5000));
  EXPECT_FALSE(first->offerClipboard()) << "nobody to tell once it let go";
  // The second one's lock stands: a third launch still meets it.
  QTemporaryDir thirdSockets;
  EXPECT_EQ(SingleInstance(data.path(), thirdSockets.path()).claim(), Claim::anotherUnreachable);
}

// A lock deleted while the app runs is made again as soon as it goes, not at the next timed check,
// so that a launch from another runtime folder right after meets it and ends: never two apps.
TEST_F(SingleInstanceTest, ALockDeletedIsMadeAgainAtOnceSoALaunchElsewhereEnds) {
  QTemporaryDir data;
  QTemporaryDir otherSockets;
  auto first = make(data.path());
  first->lockCheckInterval = std::chrono::hours(1);
  QSignalSpy noted(first.get(), &SingleInstance::noted);
  QSignalSpy handedOver(first.get(), &SingleInstance::handedOver);
  ASSERT_EQ(first->claim(), Claim::first);
  EXPECT_TRUE(first->lockStandsAsOwn());
  ASSERT_TRUE(QFile::remove(first->lockFilePath()));
  // Until it is made again, nothing the app writes is its own to write.
  EXPECT_FALSE(first->lockStandsAsOwn());
  ASSERT_TRUE(noted.wait(5000));
  EXPECT_TRUE(noted.first().first().toString().contains(QStringLiteral("made again")));
  EXPECT_TRUE(first->lockStandsAsOwn());

  SingleInstance elsewhere(data.path(), otherSockets.path());
  EXPECT_EQ(elsewhere.claim(), Claim::anotherUnreachable);
  // And again: the lock made anew is watched too.
  ASSERT_TRUE(QFile::remove(first->lockFilePath()));
  ASSERT_TRUE(noted.wait(5000));
  EXPECT_EQ(SingleInstance(data.path(), otherSockets.path()).claim(), Claim::anotherUnreachable);
  EXPECT_EQ(handedOver.count(), 0);
}

// A lock replaced and held by a program of the user's own is no reason to quit unless the socket
// it names is the user's own, in a folder closed to others, and answers as this app: nothing is sent
// to a socket anyone could have made, and a holder that does not answer is said once.
TEST_F(SingleInstanceTest, ALockHeldByWhatDoesNotAnswerAsTheAppIsNoReasonToQuit) {
  enum class Holder { namesNothing, openFolder, silent, answersOtherwise, namesTheAppsOwnSocket };
  const struct {
    const char* name;
    Holder holder;
  } cases[] = {
      {"names no socket", Holder::namesNothing},
      {"names the socket the app itself listens on, with a run mark", Holder::namesTheAppsOwnSocket},
      {"names a socket in a folder others can write", Holder::openFolder},
      {"names a socket that never answers", Holder::silent},
      {"names a socket that answers as something else", Holder::answersOtherwise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir data;
    QTemporaryDir socketHome;
    auto first = make(data.path());
    first->lockCheckInterval = std::chrono::hours(1);
    first->answerTimeoutMs = 200;
    QSignalSpy handedOver(first.get(), &SingleInstance::handedOver);
    QSignalSpy noted(first.get(), &SingleInstance::noted);
    QSignalSpy silent(first.get(), &SingleInstance::silentHolder);
    ASSERT_EQ(first->claim(), Claim::first);

    QString folder = socketHome.path();
    if (c.holder == Holder::openFolder) {
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    const QString socketPath = QDir(folder).filePath(QFileInfo(first->serverName()).fileName());
    // A raw listener: connections wait in its backlog, never accepted, never answered.
    int listener = -1;
    QLocalServer other;
    if (c.holder == Holder::openFolder || c.holder == Holder::silent) {
      listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ASSERT_GE(listener, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const QByteArray path = QFile::encodeName(socketPath);
      std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener, 4), 0);
    } else if (c.holder == Holder::answersOtherwise) {
      QObject::connect(&other, &QLocalServer::newConnection, [&other] {
        while (QLocalSocket* socket = other.nextPendingConnection()) socket->write("hello\n");
      });
      ASSERT_TRUE(other.listen(socketPath));
    }

    // The program replaces the lock and holds it, naming the socket.
    ASSERT_TRUE(QFile::remove(first->lockFilePath()));
    const int held = ::open(QFile::encodeName(first->lockFilePath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    if (c.holder == Holder::namesTheAppsOwnSocket) {
      const QByteArray line = QFile::encodeName(first->serverName()) + "\nwendril-run 1-abc\n";
      ASSERT_EQ(::write(held, line.constData(), size_t(line.size())), line.size());
    } else if (c.holder != Holder::namesNothing) {
      const QByteArray line = QFile::encodeName(socketPath) + '\n';
      ASSERT_EQ(::write(held, line.constData(), size_t(line.size())), line.size());
    }

    first->checkLock();
    ASSERT_TRUE(noted.count() > 0 || noted.wait(5000));
    const QString line = noted.first().first().toString();
    EXPECT_TRUE(line.contains(QStringLiteral("does not answer as Wendril"))) << line.toStdString();
    EXPECT_EQ(handedOver.count(), 0);
    // Said where it is seen, and the app never runs on saving nothing.
    ASSERT_EQ(silent.count(), 1);
    EXPECT_EQ(silent.first().first().toString(), QDir::toNativeSeparators(first->lockFilePath()));
    EXPECT_TRUE(first->lockStandsAsOwn()) << "the writes go on";
    if (c.holder == Holder::openFolder) {
      // Nothing ever connected there.
      EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    }
    // Checked again: nothing more said, nothing handed over.
    first->checkLock();
    EXPECT_EQ(noted.count(), 1);
    EXPECT_EQ(handedOver.count(), 0);
    EXPECT_EQ(silent.count(), 1);
    if (listener >= 0) ::close(listener);
    ::close(held);
    // Let go, the lock is the app's again at the next check, and its own by its bytes.
    first->checkLock();
    EXPECT_TRUE(first->lockStandsAsOwn());
    ASSERT_TRUE(QFile::remove(first->lockFilePath()));
    EXPECT_FALSE(first->lockStandsAsOwn()) << "a holder gone is no lock of the app's";
  }
}

// Another Wendril that took the lock and then stood still (stopped, as by SIGSTOP: its event loop
// is held here) is waited for, never written beside: while it says nothing, the app writes nothing
// into the folder. Once it answers (here long past the answer's timeout), the folder is handed over
// to it with what the app could not save, which it saves with its own; should it end before it
// answered, the lock is the app's again and what it kept is saved.
TEST_F(SingleInstanceTest, AnotherWendrilThatAnswersLateIsWaitedForAndGetsWhatCouldNotBeSaved) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "it answers" : "it ends first");
    test::ScopedDataDir data;
    QTemporaryDir otherSockets;
    struct Unguard {
      ~Unguard() { guardWritesUnder({}, nullptr); }
    } unguard;
    auto first = make(data.path());
    first->lockCheckInterval = std::chrono::hours(1);
    // Stands for the 2 s a launch waits: the other app answers only well after it.
    first->answerTimeoutMs = 100;
    first->askAgainInterval = std::chrono::milliseconds(1);
    QSignalSpy handedOver(first.get(), &SingleInstance::handedOver);
    QSignalSpy noted(first.get(), &SingleInstance::noted);
    QSignalSpy silent(first.get(), &SingleInstance::silentHolder);
    QSignalSpy waiting(first.get(), &SingleInstance::waitingForOtherWendril);
    ASSERT_EQ(first->claim(), Claim::first);
    guardWritesUnder({data.path()}, [&first] { return first->lockStandsAsOwn(); });
    test::FakePasteboard pasteboard;
    // The clipboard as the first app reads it.
    test::FakePasteboard firstBoard;
    CopyHistoryStore firstHistory(firstBoard, Clock::system());
    firstHistory.addEntry(CopyHistoryEntryType::voice, QStringLiteral("dictated before"));
    firstHistory.waitForSaves();
    const QString historyPath = data.filePath(QStringLiteral("copy-history.json"));
    const auto bytesOf = [](const QString& path) {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray saved = bytesOf(historyPath);
    ASSERT_TRUE(saved.contains("dictated before"));

    // The lock is removed and another app, in a runtime folder of its own, takes it and stops.
    QThread otherApp;
    otherApp.start();
    QObject inOtherApp;
    inOtherApp.moveToThread(&otherApp);
    std::unique_ptr<SingleInstance> second;
    Claim secondClaim = Claim::refused;
    ASSERT_TRUE(QFile::remove(first->lockFilePath()));
    QMetaObject::invokeMethod(
        &inOtherApp,
        [&] {
          second = std::make_unique<SingleInstance>(data.path(), otherSockets.path());
          secondClaim = second->claim();
        },
        Qt::BlockingQueuedConnection);
    ASSERT_EQ(secondClaim, Claim::first);
    QSemaphore stopped;
    QMetaObject::invokeMethod(
        &inOtherApp,
        [&stopped, &second, answers] {
          stopped.acquire();
          // Gone before it read what was asked.
          if (!answers) second.reset();
        },
        Qt::QueuedConnection);
    const auto wakeAndEnd = qScopeGuard([&] {
      if (stopped.available() == 0) stopped.release();
      QMetaObject::invokeMethod(
          &inOtherApp, [&second] { second.reset(); }, Qt::BlockingQueuedConnection);
      otherApp.quit();
      otherApp.wait();
    });
    QList<QByteArray> handed;
    QDateTime handedSince;
    QObject::connect(second.get(), &SingleInstance::olderAppHandsOverEntries, &firstHistory,
                     [&handed, &handedSince](const QByteArray& entries, const QDateTime& since) {
                       handed.append(entries);
                       handedSince = since;
                     });

    first->checkLock();
    ASSERT_TRUE(waiting.wait(5000));
    EXPECT_EQ(waiting.first().first().toString(), QDir::toNativeSeparators(first->lockFilePath()));
    ASSERT_EQ(noted.count(), 1);
    EXPECT_TRUE(noted.first().first().toString().contains(QStringLiteral("waiting for the other Wendril")))
        << noted.first().first().toString().toStdString();
    EXPECT_EQ(silent.count(), 0) << "a Wendril is no silent holder";
    EXPECT_EQ(handedOver.count(), 0);
    EXPECT_TRUE(first->waitingForOther());
    EXPECT_FALSE(first->lockStandsAsOwn()) << "nothing is written beside the other Wendril";
    const QStringList listed = QDir(data.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // What the user does meanwhile is kept, and not written into the folder.
    firstHistory.addEntry(CopyHistoryEntryType::clipboard, QStringLiteral("copied while waiting"));
    firstHistory.waitForSaves();
    EXPECT_EQ(bytesOf(historyPath), saved);
    EXPECT_EQ(QDir(data.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), listed);
    // Asked again: said once, one question open.
    first->checkLock();
    QCoreApplication::processEvents();
    EXPECT_EQ(noted.count(), 1);
    EXPECT_EQ(waiting.count(), 1);

    stopped.release();
    if (!answers) {
      ASSERT_TRUE(test::spinUntil([&] { return !first->waitingForOther(); }, 5000));
      EXPECT_TRUE(noted.last().first().toString().contains(QStringLiteral("made again")))
          << noted.last().first().toString().toStdString();
      EXPECT_TRUE(first->lockStandsAsOwn());
      EXPECT_EQ(handedOver.count(), 0);
      firstHistory.addEntry(CopyHistoryEntryType::clipboard, QStringLiteral("copied once the folder was its own"));
      firstHistory.waitForSaves();
    } else {
      // The other app runs again and answers: the folder is handed over.
      ASSERT_TRUE(handedOver.wait(5000));
      EXPECT_FALSE(first->waitingForOther());
      EXPECT_TRUE(noted.last().first().toString().contains(QStringLiteral("this one quits")))
          << noted.last().first().toString().toStdString();
      // Copied as the other app answered: the first app's read of it is still under way, and the
      // hand-over waits for it.
      firstBoard.holdReads = true;
      firstBoard.items = {{{QStringLiteral("text/plain"), QByteArray("copied as the other answered")}}};
      ++firstBoard.count;
      std::optional<bool> told;
      copyHistoryHandOver::handOverOnceLooked(*first, firstHistory, std::chrono::hours(1),
                                              [&told](bool handedOver) { told = handedOver; });
      QCoreApplication::processEvents();
      EXPECT_FALSE(told) << "handed over before the copy was read";
      firstBoard.releaseReads();
      ASSERT_TRUE(test::spinUntil([&] { return told.has_value(); }, 5000));
      ASSERT_TRUE(*told);
      // Its own save of that copy refused (the folder is the other's), before the other app writes.
      firstHistory.waitForSaves();
      // The writes are the other app's from here on, as in a process of its own.
      // Null once the other app is gone at the end of the row: nothing of the first is written then.
      guardWritesUnder({data.path()}, [&second] { return second && second->lockStandsAsOwn(); });
      CopyHistoryStore secondHistory(pasteboard, Clock::system());
      secondHistory.addEntry(CopyHistoryEntryType::voice, QStringLiteral("dictated in the other app"));
      ASSERT_TRUE(test::spinUntil([&] { return !handed.isEmpty(); }, 5000));
      ASSERT_EQ(handed.size(), 1);
      // Told by the lock it held when this process started.
      EXPECT_LE(handedSince, QDateTime::currentDateTimeUtc());
      EXPECT_GT(handedSince, QDateTime::currentDateTimeUtc().addSecs(-24 * 3600));
      copyHistoryHandOver::take(secondHistory, handed.first(), handedSince, {});
      secondHistory.waitForSaves();
      first->letGo();
    }

    CopyHistoryStore reread(pasteboard, Clock::system());
    QStringList texts;
    for (const CopyHistoryEntry& entry : reread.entries()) texts.append(entry.text);
    EXPECT_EQ(texts, answers
                         ? (QStringList{QStringLiteral("dictated in the other app"),
                                        QStringLiteral("copied as the other answered"),
                                        QStringLiteral("copied while waiting"), QStringLiteral("dictated before")})
                         : (QStringList{QStringLiteral("copied once the folder was its own"),
                                        QStringLiteral("copied while waiting"), QStringLiteral("dictated before")}));
  }
}

// The lock is the app's while the file at its path is the one it holds, told by its bytes and
// never by its inode number alone: a byte-for-byte copy of it put in its place is not its lock.
TEST_F(SingleInstanceTest, ACopyOfTheAppsLockInItsPlaceIsNotItsLock) {
  QTemporaryDir data;
  auto first = make(data.path());
  first->lockCheckInterval = std::chrono::hours(1);
  ASSERT_EQ(first->claim(), Claim::first);
  EXPECT_TRUE(first->lockStandsAsOwn());
  const QString copy = data.filePath(QStringLiteral("copy"));
  ASSERT_TRUE(QFile::copy(first->lockFilePath(), copy));
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(first->lockFilePath()).constData()), 0);
  EXPECT_FALSE(first->lockStandsAsOwn());
  QSignalSpy noted(first.get(), &SingleInstance::noted);
  first->checkLock();
  ASSERT_EQ(noted.count(), 1);
  EXPECT_TRUE(noted.first().first().toString().contains(QStringLiteral("made again")));
  EXPECT_TRUE(first->lockStandsAsOwn());
}

// An app of the test on a thread of its own, whose event loop can be held as SIGSTOP holds a
// process: a Wendril stopped or busy.
class AppOnAThread {
 public:
  AppOnAThread() {
    thread.start();
    context.moveToThread(&thread);
  }
  ~AppOnAThread() {
    wake();
    run([this] { app.reset(); });
    thread.quit();
    thread.wait();
  }
  // Runs `work` on the app's thread and waits for it.
  void run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
  }
  Claim start(const QString& dataRoot, const QString& socketFolder) {
    Claim claim = Claim::refused;
    run([&] {
      app = std::make_unique<SingleInstance>(dataRoot, socketFolder);
      app->lockCheckInterval = std::chrono::hours(1);
      claim = app->claim();
    });
    return claim;
  }
  // Returns once the app's thread stands still.
  void stop() {
    stopped = true;
    QMetaObject::invokeMethod(
        &context,
        [this] {
          standing.release();
          held.acquire();
        },
        Qt::QueuedConnection);
    standing.acquire();
  }
  void wake() {
    if (std::exchange(stopped, false)) held.release();
  }

  std::unique_ptr<SingleInstance> app;

 private:
  QThread thread;
  QObject context;
  QSemaphore held;
  QSemaphore standing;
  bool stopped = false;
};

// The first app stopped, its lock deleted, a launch from the same runtime folder: its socket still
// takes connections, so the launch waits its bound for an answer and ends, leaving the socket as it
// is and giving the lock it took back. Woken, the first makes its lock again and stays the one app.
TEST_F(SingleInstanceTest, ALaunchBesideAStoppedAppOfTheSameRuntimeFolderEndsAndLeavesItItsSocket) {
  QTemporaryDir data;
  AppOnAThread first;
  ASSERT_EQ(first.start(data.path(), sockets.path()), Claim::first);
  const QByteArray socketPath = QFile::encodeName(first.app->serverName());
  struct stat before {};
  ASSERT_EQ(::lstat(socketPath.constData(), &before), 0);
  first.stop();
  ASSERT_TRUE(QFile::remove(first.app->lockFilePath()));

  auto later = make(data.path());
  later->answerTimeoutMs = 100;
  EXPECT_EQ(later->claim(), Claim::anotherSilent);
  const QStringList notes = later->takeNotes();
  EXPECT_TRUE(notes.join('\n').contains(QStringLiteral("left as it is"))) << notes.join('\n').toStdString();
  struct stat after {};
  ASSERT_EQ(::lstat(socketPath.constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the stopped app's socket was replaced";
  later.reset();

  first.wake();
  bool own = false;
  first.run([&] {
    first.app->checkLock();
    own = first.app->lockStandsAsOwn();
  });
  EXPECT_TRUE(own);
  std::atomic<int> launches = 0;
  QObject::connect(
      first.app.get(), &SingleInstance::anotherLaunch, first.app.get(), [&launches] { ++launches; },
      Qt::DirectConnection);
  // The ended launch's own request brings nothing forward: it is gone.
  EXPECT_EQ(make(data.path())->claim(), Claim::another);
  EXPECT_TRUE(test::spinUntil([&] { return launches == 1; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(launches, 1);
}

// The first app's lock and socket both deleted (a clean-up of the runtime folder), a launch from the
// same runtime folder finds nothing listening and becomes the app, then stands still. Its lock names
// the first app's own socket path under another run's mark: the first waits for it writing nothing,
// and hands it the folder once it answers; the first going leaves the other's socket in place.
TEST_F(SingleInstanceTest, AnotherWendrilAtTheAppsOwnSocketPathIsWaitedForAndTakesTheFolder) {
  test::ScopedDataDir data;
  struct Unguard {
    ~Unguard() { guardWritesUnder({}, nullptr); }
  } unguard;
  auto first = make(data.path());
  first->lockCheckInterval = std::chrono::hours(1);
  first->answerTimeoutMs = 100;
  first->askAgainInterval = std::chrono::milliseconds(1);
  QSignalSpy handedOver(first.get(), &SingleInstance::handedOver);
  QSignalSpy waiting(first.get(), &SingleInstance::waitingForOtherWendril);
  QSignalSpy silent(first.get(), &SingleInstance::silentHolder);
  ASSERT_EQ(first->claim(), Claim::first);
  guardWritesUnder({data.path()}, [&first] { return first && first->lockStandsAsOwn(); });

  ASSERT_TRUE(QFile::remove(first->lockFilePath()));
  ASSERT_TRUE(QFile::remove(first->serverName()));
  AppOnAThread second;
  ASSERT_EQ(second.start(data.path(), sockets.path()), Claim::first);
  second.stop();

  first->checkLock();
  ASSERT_TRUE(waiting.count() > 0 || waiting.wait(5000));
  EXPECT_EQ(silent.count(), 0) << "a Wendril is no silent holder";
  EXPECT_FALSE(first->lockStandsAsOwn()) << "nothing is written beside the other Wendril";
  test::FakePasteboard pasteboard;
  {
    CopyHistoryStore history(pasteboard, Clock::system());
    history.addEntry(CopyHistoryEntryType::clipboard, QStringLiteral("copied while waiting"));
    history.waitForSaves();
  }
  EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("copy-history.json"))));
  EXPECT_EQ(handedOver.count(), 0);

  second.wake();
  ASSERT_TRUE(handedOver.count() > 0 || handedOver.wait(5000));
  first.reset();
  EXPECT_TRUE(QFile::exists(second.app->serverName())) << "the first app took the other's socket with it";
  std::atomic<int> launches = 0;
  QObject::connect(
      second.app.get(), &SingleInstance::anotherLaunch, second.app.get(), [&launches] { ++launches; },
      Qt::DirectConnection);
  EXPECT_EQ(make(data.path())->claim(), Claim::another);
  EXPECT_TRUE(test::spinUntil([&] { return launches >= 1; }, 5000));
}

// Any other program of the user may connect and say an older Wendril leaves: only the app that
// held the folder's lock is heard. The chords stay, and nothing it sends is taken.
TEST_F(SingleInstanceTest, AForgedLeavingFromAProcessThatHoldsNoLockIsNotHeard) {
  QTemporaryDir data;
  auto app = make(data.path());
  app->lockCheckInterval = std::chrono::hours(1);
  ASSERT_EQ(app->claim(), Claim::first);
  QSignalSpy leaving(app.get(), &SingleInstance::olderAppLeaving);
  QSignalSpy handed(app.get(), &SingleInstance::olderAppHandsOverEntries);
  QSignalSpy noted(app.get(), &SingleInstance::noted);
  const QByteArray entries =
      R"([{"id":"{5b0e4ad4-2f5c-4a3e-9d7b-1e7d2b1c9f00}","type":"clipboard","text":"forged","createdAt":"2096-01-01T00:00:00Z"}])";
  QProcess forger;
  forger.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QStringLiteral(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"wendril: leaving the data folder to you\n")
s.settimeout(10)
try:
    got = s.recv(100)
except OSError:
    got = b""
body = sys.argv[2].encode()
try:
    s.sendall(b"wendril: take entries %d\n" % len(body) + body)
except OSError:
    pass
print("ANSWER", got)
)"),
                QFile::decodeName(QFile::encodeName(app->serverName())), QString::fromUtf8(entries)});
  ASSERT_TRUE(test::spinUntil([&] { return forger.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(forger.readAllStandardOutput().trimmed(), QByteArray("ANSWER b''"));
  QCoreApplication::processEvents();
  EXPECT_EQ(leaving.count(), 0);
  EXPECT_EQ(handed.count(), 0);
  ASSERT_EQ(noted.count(), 1);
  EXPECT_TRUE(noted.first().first().toString().contains(QStringLiteral("holds no lock")));
}

// What a leaving app hands over is taken only when it can be that app's: dated within its run, and
// only into the room the history has left, never pushing the history's own entries out.
TEST_F(SingleInstanceTest, AHandOverTakesOnlyEntriesOfTheLeavingAppsTimeAndNeverPushesTheHistorysOwnOut) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QDateTime leavingSince = now.addSecs(-3600);
  const auto entry = [](const QString& text, const QDateTime& at) {
    return CopyHistoryEntry{QUuid::createUuid(), CopyHistoryEntryType::clipboard, text, at};
  };
  const struct {
    const char* name;
    int own;
    QList<QDateTime> handedAt;
    int taken;
  } cases[] = {
      {"dated in its run", 3, {now.addSecs(-600), now.addSecs(-60)}, 2},
      {"a thousand dated 2096", 3, QList<QDateTime>(1000, QDateTime(QDate(2096, 1, 1), QTime(0, 0), Qt::UTC)), 0},
      {"dated before it started", 3, {leavingSince.addSecs(-3600)}, 0},
      {"the history full", 1000, {now.addSecs(-60)}, 0},
      {"room for one of two", 999, {now.addSecs(-120), now.addSecs(-60)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataDir data;
    test::FakePasteboard pasteboard;
    CopyHistoryStore history(pasteboard, Clock::system());
    QList<CopyHistoryEntry> own;
    for (int i = 0; i < c.own; ++i) own.append(entry(QStringLiteral("own %1").arg(i), now.addSecs(-7200 - i)));
    history.setEntries(own);
    QJsonArray handed;
    for (int i = 0; i < c.handedAt.size(); ++i) {
      handed.append(entry(QStringLiteral("handed %1").arg(i), c.handedAt.at(i)).toJson());
    }
    copyHistoryHandOver::take(history, QJsonDocument(handed).toJson(QJsonDocument::Compact), leavingSince, {});
    history.waitForSaves();
    int taken = 0;
    int kept = 0;
    for (const CopyHistoryEntry& held : history.entries()) {
      taken += held.text.startsWith(QStringLiteral("handed")) ? 1 : 0;
      kept += own.contains(held) ? 1 : 0;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(kept, c.own) << "the history's own entries were pushed out";
    if (c.taken == 1 && c.handedAt.size() == 2) {
      EXPECT_TRUE(std::any_of(history.entries().cbegin(), history.entries().cend(), [](const CopyHistoryEntry& held) {
        return held.text == QStringLiteral("handed 1");
      })) << "the room left goes to the newest";
    }
  }
}

}  // namespace
