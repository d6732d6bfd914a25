#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/LeftoverTakeBack.h"
#include "core/SettingsStore.h"
#include "support/FreshProcess.h"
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
    IniSettingsStore store(ini);
    store.setValue(QStringLiteral("cleanupEnabled"), true);
    store.setValue(QStringLiteral("chordBinding.pushToTalk"), QStringLiteral("{\"keys\":[]}"));
    store.setValue(QStringLiteral("temperature"), 0.25);
  }
  IniSettingsStore store(ini);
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

namespace {

// How a path stands on disk, as the user's home may have it.
enum class Standing { regular, link, fifo, linkToZero, folder, danglingLink, oversized };

// Puts `standing` at `path`; a link's target (with `bytes`) goes to `target`.
void place(Standing standing, const QString& path, const QString& target, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  switch (standing) {
    case Standing::regular:
      ASSERT_TRUE(writeFileAtomically(path, bytes));
      break;
    case Standing::link:
      ASSERT_TRUE(writeFileAtomically(target, bytes));
      ASSERT_TRUE(QFile::link(target, path));
      break;
    case Standing::fifo:
      ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
      break;
    case Standing::linkToZero:
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
      break;
    case Standing::folder:
      ASSERT_TRUE(QDir().mkpath(path));
      break;
    case Standing::danglingLink:
      ASSERT_TRUE(QFile::link(target, path));
      break;
    case Standing::oversized: {
      // Sparse: past the bound without writing it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(1024 * 1024 + 1));
      break;
    }
  }
}

// The access bits of what the path leads to.
mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

TEST(FileIO, AStoreIsReadOnlyWhenItIsARegularFileWithinItsBound) {
  struct Case {
    Standing standing;
    StoreFileRead::Status status;
    bool isLink;
  };
  const Case cases[] = {
      {Standing::regular, StoreFileRead::Status::read, false},
      {Standing::link, StoreFileRead::Status::read, true},
      {Standing::fifo, StoreFileRead::Status::unreadable, false},
      {Standing::linkToZero, StoreFileRead::Status::unreadable, true},
      {Standing::folder, StoreFileRead::Status::unreadable, false},
      {Standing::danglingLink, StoreFileRead::Status::unreadable, true},
      {Standing::oversized, StoreFileRead::Status::unreadable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.standing));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    place(c.standing, path, dir.filePath(QStringLiteral("elsewhere/target.json")), "[1]");
    // A FIFO with no writer would hold a plain open for good; this returns at once.
    const StoreFileRead read = readStoreFile(path, 1024 * 1024);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.isLink, c.isLink);
    if (c.status == StoreFileRead::Status::read) {
      EXPECT_EQ(read.bytes, QByteArray("[1]"));
    } else {
      EXPECT_TRUE(read.bytes.isEmpty());
      EXPECT_FALSE(read.reason.isEmpty());
    }
    // Mapped, it is opened and checked the same way.
    const StoreFileMap map = mapStoreFile(path, 1024 * 1024);
    EXPECT_EQ(map.status, c.status);
    EXPECT_EQ(map.isLink, c.isLink);
    EXPECT_EQ(map.bytes, c.status == StoreFileRead::Status::read ? QByteArrayView("[1]") : QByteArrayView());
    EXPECT_EQ(map.reason, read.reason);
  }
  if (::geteuid() == 0) {
    // A link to a file of another user is not the user's store, however it reads.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    const QString target = dir.filePath(QStringLiteral("theirs.json"));
    place(Standing::link, path, target, "[1]");
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    const StoreFileRead read = readStoreFile(path, 1024);
    EXPECT_EQ(read.status, StoreFileRead::Status::unreadable);
    EXPECT_TRUE(read.reason.contains(QStringLiteral("another user"))) << read.reason.toStdString();
    EXPECT_EQ(mapStoreFile(path, 1024).status, StoreFileRead::Status::unreadable);
  }
  QTemporaryDir dir;
  EXPECT_EQ(readStoreFile(dir.filePath(QStringLiteral("missing")), 10).status, StoreFileRead::Status::missing);
  // The bound itself is allowed; one byte past it is not.
  const QString exact = dir.filePath(QStringLiteral("exact"));
  ASSERT_TRUE(writeFileAtomically(exact, QByteArray(10, 'x')));
  EXPECT_EQ(readStoreFile(exact, 10).status, StoreFileRead::Status::read);
  EXPECT_EQ(readStoreFile(exact, 9).status, StoreFileRead::Status::unreadable);
}

TEST(FileIO, ALinkedStoreIsCopiedOrMovedAsideButNeverWrittenThroughOrClosed) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("dotfiles/settings.ini"));
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  place(Standing::link, path, target, "original text");
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);

  // The kept copy holds the bytes themselves, closed to others; the target keeps its mode.
  const QString copy = dir.filePath(QStringLiteral("Wendril.damaged.ini"));
  ASSERT_TRUE(keepCopyOf(path, copy));
  EXPECT_FALSE(QFileInfo(copy).isSymLink());
  EXPECT_EQ(readWholeFile(copy), QByteArray("original text"));
  EXPECT_EQ(modeOf(copy), 0600u);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(restrictToOwner(path));
  EXPECT_EQ(modeOf(target), 0644u) << "closing the link does not close its target";

  // Moving aside moves the link; the target is left as it was.
  const std::optional<QString> moved = moveAside(path, QStringLiteral("damaged"), QDateTime::currentDateTimeUtc());
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(QFileInfo(*moved).isSymLink());
  EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
  EXPECT_EQ(readWholeFile(target), QByteArray("original text"));

  // A special file moves as it is, unread.
  const QString fifo = dir.filePath(QStringLiteral("copy-history.json"));
  place(Standing::fifo, fifo, {}, {});
  const std::optional<QString> fifoMoved =
      moveAside(fifo, QStringLiteral("unreadable"), QDateTime::currentDateTimeUtc());
  ASSERT_TRUE(fifoMoved.has_value());
  EXPECT_FALSE(QFileInfo::exists(fifo));
  // Nothing readable is copied from one.
  EXPECT_FALSE(keepCopyOf(*fifoMoved, dir.filePath(QStringLiteral("fifo-copy"))));
}

// A link is written through only to a regular file of the user's: what else it leads to is left
// as it is, and the write says why it did not happen.
TEST(FileIO, AWriteThroughALinkToAnythingButAFileOfTheUsersIsRefused) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    Standing standing;
    bool foreign;
  };
  std::vector<Case> cases{{"link to /dev/zero", Standing::linkToZero, false},
                          {"dangling link", Standing::danglingLink, false},
                          {"link to a folder", Standing::link, false}};
  if (::geteuid() == 0) cases.push_back({"link to a file of another user", Standing::link, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromLatin1(c.name).replace(u'/', u'_');
    const QString path = dir.filePath(name);
    const QString target = dir.filePath(QStringLiteral("targets/") + name);
    place(c.standing, path, target, "theirs");
    if (QString(c.name) == "link to a folder") {
      ASSERT_TRUE(QFile::remove(target));
      ASSERT_TRUE(QDir().mkpath(target));
    }
    if (c.foreign) {
      ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    }
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, "mine", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not written through"))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays as it was";
    if (c.foreign) {
      EXPECT_EQ(readWholeFile(target), QByteArray("theirs"));
    }
  }
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("targets"))).entryList(QDir::Files | QDir::Hidden).size(),
            ::geteuid() == 0 ? 1 : 0)
      << "no temporary is left beside a target";
}

TEST(FileIO, AWriteThroughALinkToAStoreReplacesTheTargetAndKeepsTheLink) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("dotfiles/Wendril.ini"));
  const QString path = dir.filePath(QStringLiteral("config/Wendril.ini"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("config"))));
  place(Standing::link, path, target, "old");
  ASSERT_TRUE(writeFileAtomically(path, "new"));
  EXPECT_TRUE(QFileInfo(path).isSymLink());
  EXPECT_EQ(readWholeFile(target), QByteArray("new"));
  // The temporary was made beside the target, not beside the link.
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("config"))).entryList(QDir::Files | QDir::System | QDir::Hidden),
            QStringList{"Wendril.ini"});
}

// A store writes only over what it read or last wrote there. Whatever happened in between is found
// just before the rename: the write is refused and nothing is touched; the store's write moves a
// link or a special file aside (nothing behind a link touched), keeps a changed file aside as a copy
// or hands it back to be read again.
TEST(FileIO, AWriteGoesOnlyOverWhatTheStoreReadOrLastWrote) {
  const QByteArray notes = "# My notes\n- oats\n";
  struct Case {
    const char* name;
    // Between the read and the write, with the store file at `path` and a notes file at `notesPath`.
    std::function<void(const QString& path, const QString& notesPath)> meanwhile;
    bool readAsLink;
    StandingChange found;
  };
  const Case cases[] = {
      {"nothing", [](const QString&, const QString&) {}, false, StandingChange::none},
      {"removed", [](const QString& path, const QString&) { QFile::remove(path); }, false, StandingChange::none},
      {"changed by hand",
       [](const QString& path, const QString&) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("myNote=keep me\n");
       },
       false, StandingChange::changed},
      {"replaced by a link to notes",
       [](const QString& path, const QString& notesPath) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QFile::link(notesPath, path));
       },
       false, StandingChange::link},
      {"its link led to another file",
       [](const QString& path, const QString& notesPath) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QFile::link(notesPath, path));
       },
       true, StandingChange::link},
      {"replaced by a FIFO",
       [](const QString& path, const QString&) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       },
       false, StandingChange::notAFile},
      {"moved into dotfiles and linked back",
       [](const QString& path, const QString&) {
         const QString moved = QFileInfo(path).dir().filePath(QStringLiteral("dotfiles/store.json"));
         ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()), 0);
         ASSERT_TRUE(QFile::link(moved, path));
       },
       false, StandingChange::none},
  };
  for (const bool keepChangedAside : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keepChangedAside ? ", changes kept aside" : ", changes read again"));
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("store.json"));
      const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
      ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("dotfiles"))));
      ASSERT_TRUE(writeFileAtomically(notesPath, notes));
      ASSERT_EQ(::chmod(QFile::encodeName(notesPath).constData(), 0644), 0);
      if (c.readAsLink) {
        place(Standing::link, path, dir.filePath(QStringLiteral("dotfiles/store.json")), "[1]");
      } else {
        place(Standing::regular, path, {}, "[1]");
      }
      const StoreFileRead read = readStoreFile(path, 1024);
      ASSERT_EQ(read.status, StoreFileRead::Status::read);
      c.meanwhile(path, notesPath);
      // Read as a store reads: a FIFO is not waited for.
      const QByteArray before = readStoreFile(path, 1024).bytes;

      // The plain write with what was read refuses anything else, and leaves it as it is.
      QString error;
      const bool plain = writeFileAtomically(path, "[2]", &error, &read.identity);
      EXPECT_EQ(plain, c.found == StandingChange::none) << error.toStdString();
      if (!plain) {
        EXPECT_TRUE(error.contains(QStringLiteral("not written over"))) << error.toStdString();
        if (c.found != StandingChange::notAFile) {
          EXPECT_EQ(readWholeFile(path), before);
        }
        EXPECT_EQ(standingChange(read.identity, fileIdentity(path)), c.found);
      }

      // The store's write deals with it as the load would.
      StoreFileWrite write;
      write.expected = plain ? fileIdentity(path) : read.identity;
      write.keepChangedAside = keepChangedAside;
      const bool stored = writeStoreFile(path, "[3]", write);
      EXPECT_EQ(readWholeFile(notesPath), notes) << "the notes are never written";
      EXPECT_EQ(modeOf(notesPath), 0644u);
      if (plain) {
        EXPECT_TRUE(stored) << write.error.toStdString();
        EXPECT_TRUE(write.keptAside.isEmpty());
        EXPECT_EQ(readWholeFile(path), QByteArray("[3]"));
        EXPECT_TRUE(write.identity.sameFileAs(fileIdentity(path))) << "what was written is remembered";
        continue;
      }
      EXPECT_EQ(write.found, c.found);
      EXPECT_FALSE(write.reason.isEmpty());
      if (c.found == StandingChange::changed && !keepChangedAside) {
        EXPECT_FALSE(stored) << "handed back to be read again";
        EXPECT_TRUE(write.keptAside.isEmpty());
        EXPECT_EQ(readWholeFile(path), before);
        continue;
      }
      ASSERT_TRUE(stored) << write.error.toStdString();
      EXPECT_FALSE(QFileInfo(path).isSymLink()) << "a file of the store's own";
      EXPECT_EQ(readWholeFile(path), QByteArray("[3]"));
      EXPECT_TRUE(write.identity.sameFileAs(fileIdentity(path)));
      ASSERT_FALSE(write.keptAside.isEmpty());
      EXPECT_TRUE(QFileInfo(write.keptAside)
                      .fileName()
                      .startsWith(c.found == StandingChange::changed ? QStringLiteral("store.changed-")
                                                                     : QStringLiteral("store.damaged-")))
          << write.keptAside.toStdString();
      switch (c.found) {
        case StandingChange::changed:
          EXPECT_EQ(readWholeFile(write.keptAside), before) << "the edit is kept";
          break;
        case StandingChange::link:
          EXPECT_TRUE(QFileInfo(write.keptAside).isSymLink()) << "the link itself moved";
          EXPECT_EQ(QFileInfo(write.keptAside).symLinkTarget(), notesPath);
          break;
        default:
          EXPECT_EQ(QFileInfo(write.keptAside).isFile(), false) << "the FIFO itself moved, unread";
          break;
      }
    }
  }
}

TEST(FileIO, OnlyAFolderOfTheUsersOwnThatNobodyElseCanWriteToIsUsed) {
  QTemporaryDir dir;
  const QString own = dir.filePath(QStringLiteral("own"));
  ASSERT_TRUE(QDir().mkdir(own));
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
  const QString link = dir.filePath(QStringLiteral("link-to-own"));
  ASSERT_TRUE(QFile::link(own, link));
  const QString open = dir.filePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  const QString file = dir.filePath(QStringLiteral("file"));
  ASSERT_TRUE(writeFileAtomically(file, "x"));
  const QString linkToOpen = dir.filePath(QStringLiteral("link-to-open"));
  ASSERT_TRUE(QFile::link(open, linkToOpen));

  EXPECT_EQ(foreignFolderProblem(dir.filePath(QStringLiteral("missing"))), std::nullopt);
  EXPECT_EQ(foreignFolderProblem(own), std::nullopt);
  EXPECT_EQ(foreignFolderProblem(link), std::nullopt) << "a dotfiles link to a folder of one's own";
  for (const QString& refused : {open, file, linkToOpen}) {
    EXPECT_NE(foreignFolderProblem(refused), std::nullopt) << refused.toStdString();
  }
  EXPECT_EQ(foreignFolderProblem(open), QStringLiteral("every user can write to it (mode 0777)"));
  EXPECT_EQ(ownGroupCanWrite(open), std::nullopt);
  EXPECT_EQ(modeOf(open), 0777u) << "looked at, not changed";
}

namespace {

// A group (and a user in it) made for one test and removed after it; needs root.
class ScratchAccounts {
 public:
  ~ScratchAccounts() {
    for (const QString& user : users) run(QStringLiteral("userdel"), {user});
    for (const QString& group : groups) run(QStringLiteral("groupdel"), {group});
  }
  // Runs one of the system's account tools; true when it succeeded.
  static bool run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }
  // A group of its own name, with no member.
  QString group(const QString& tag) {
    const QString name = QStringLiteral("wdt%1%2").arg(::getpid()).arg(tag);
    if (!run(QStringLiteral("groupadd"), {name})) return {};
    groups.append(name);
    return name;
  }
  // A user with no home whose primary group is `primary`, or who is a member of `member`.
  QString user(const QString& tag, const QString& primary, const QString& member) {
    const QString name = QStringLiteral("wdt%1%2").arg(::getpid()).arg(tag);
    QStringList arguments = {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin")};
    if (!primary.isEmpty()) arguments << QStringLiteral("-g") << primary;
    if (!member.isEmpty()) arguments << QStringLiteral("-N") << QStringLiteral("-G") << member;
    if (!run(QStringLiteral("useradd"), arguments << name)) return {};
    users.prepend(name);
    return name;
  }

 private:
  QStringList groups;
  QStringList users;
};

gid_t gidOf(const QString& group) {
  const struct group* entry = ::getgrnam(group.toLocal8Bit().constData());
  return entry ? entry->gr_gid : gid_t(-1);
}

}  // namespace

// Folders made under umask 002: whether a group-writable folder of the user's is used depends on
// who else is in the group.
TEST(FileIO, AGroupWritableFolderIsUsedWhenTheGroupIsTheUsersAloneAndClosedThen) {
  if (::geteuid() != 0) GTEST_SKIP() << "making groups and users to share them with needs root";
  ScratchAccounts accounts;
  const QString alone = accounts.group(QStringLiteral("a"));
  const QString withMe = accounts.group(QStringLiteral("b"));
  const QString withMember = accounts.group(QStringLiteral("c"));
  const QString someonesPrimary = accounts.group(QStringLiteral("d"));
  for (const QString& group : {alone, withMe, withMember, someonesPrimary}) ASSERT_FALSE(group.isEmpty());
  ASSERT_TRUE(ScratchAccounts::run(QStringLiteral("gpasswd"), {QStringLiteral("-a"), QStringLiteral("root"), withMe}));
  ASSERT_FALSE(accounts.user(QStringLiteral("m"), {}, withMember).isEmpty());
  ASSERT_FALSE(accounts.user(QStringLiteral("p"), someonesPrimary, {}).isEmpty());

  struct Case {
    QString group;
    mode_t mode;
    std::optional<QString> problem;
  };
  const Case cases[] = {
      {alone, 0775, std::nullopt},
      {withMe, 0770, std::nullopt},
      {withMember, 0775, QStringLiteral("members of group %1 can write to it (mode 0775)").arg(withMember)},
      {someonesPrimary, 0775, QStringLiteral("members of group %1 can write to it (mode 0775)").arg(someonesPrimary)},
      {alone, 0777, QStringLiteral("every user can write to it (mode 0777)")},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const QString folder = dir.filePath(QString::number(n++));
    SCOPED_TRACE(c.group.toStdString() + " " + std::to_string(c.mode));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), gidOf(c.group)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
    EXPECT_EQ(foreignFolderProblem(folder), c.problem);
    if (c.problem) {
      EXPECT_EQ(ownGroupCanWrite(folder), std::nullopt);
      EXPECT_EQ(modeOf(folder), c.mode) << "looked at, not changed";
      continue;
    }
    EXPECT_EQ(ownGroupCanWrite(folder), c.group);
    ASSERT_TRUE(makePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(foreignFolderProblem(folder), std::nullopt);
    EXPECT_EQ(ownGroupCanWrite(folder), std::nullopt) << "nothing left to close";
  }
}

TEST(FileIO, AFolderOfTheUsersLinkedInKeepsItsMode) {
  QTemporaryDir dir;
  const QString music = dir.filePath(QStringLiteral("Music"));
  ASSERT_TRUE(QDir().mkdir(music));
  ASSERT_EQ(::chmod(QFile::encodeName(music).constData(), 0755), 0);
  const QString link = dir.filePath(QStringLiteral("audio"));
  ASSERT_TRUE(QFile::link(music, link));
  EXPECT_TRUE(makePrivateFolder(link));
  EXPECT_EQ(modeOf(music), 0755u) << "what the link leads to is not the app's to close";
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(FileIO, AFolderOfAnotherUserIsNeitherUsedNorClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  QTemporaryDir dir;
  const QString foreign = dir.filePath(QStringLiteral("foreign"));
  ASSERT_TRUE(QDir().mkdir(foreign));
  ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0755), 0);
  // "nobody" on every Debian system.
  ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(foreign, link));
  for (const QString& path : {foreign, link}) {
    const std::optional<QString> problem = foreignFolderProblem(path);
    ASSERT_NE(problem, std::nullopt);
    EXPECT_TRUE(problem->contains(QStringLiteral("another user"))) << problem->toStdString();
    QString error;
    EXPECT_FALSE(makePrivateFolder(path, &error));
    EXPECT_FALSE(error.isEmpty());
  }
  EXPECT_EQ(modeOf(foreign), 0755u) << "another user's folder is not closed";
}

namespace {

// Stand-ins for file systems that refuse some of a write's calls.
int renameRefusedOverAName(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat info {};
  if (::lstat(to, &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}
int noRename(const char*, const char*, unsigned int) {
  errno = ENOSYS;
  return -1;
}
int noMode(int, mode_t) {
  errno = ENOSYS;
  return -1;
}
int noModeByPath(const char*, mode_t) {
  errno = ENOSYS;
  return -1;
}
// FAT mounted for everyone to read: every file shows 0644, and no mode can be set.
int everyFileOpenToAll(int fd, mode_t) {
  ::fchmod(fd, 0644);
  errno = EPERM;
  return -1;
}

int ownRename(const char* from, const char* to, unsigned int flags) {
  return flags ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) : ::rename(from, to);
}

// FAT through FUSE: no renameat2 flags, and a renamed file is stamped with the time of the rename,
// in a later two-second step than its write whenever the write and the rename straddle one.
int renameStampsTheFile(const char* from, const char* to, unsigned int flags) {
  if (flags) {
    errno = EINVAL;
    return -1;
  }
  if (::rename(from, to) != 0) return -1;
  struct stat info {};
  if (::stat(to, &info) != 0) return -1;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 2, 0}};
  return ::utimensat(AT_FDCWD, to, times, 0);
}

// Made once, as the write renames its temporary into place: by another program, between the
// write's last look and its rename.
std::function<void()> justBeforeTheRename;
// The scratch files a write tries a folder's renames on, at its first write there.
bool isProbe(const char* name) {
  return QFileInfo(QFile::decodeName(name)).fileName().startsWith(QLatin1String(".wendril-probe."));
}
int renameAfterAChange(const char* from, const char* to, unsigned int flags) {
  if (justBeforeTheRename && !isProbe(from) &&
      QFileInfo(QFile::decodeName(from)).fileName().startsWith(QLatin1Char('.'))) {
    std::exchange(justBeforeTheRename, {})();
  }
  return ownRename(from, to, flags);
}

// Sets the stand-in for as long as it lives.
class StandInFileSystem {
 public:
  explicit StandInFileSystem(const FileSystemCalls& calls) : calls(calls) {
    setFileSystemCallsForTesting(&this->calls);
  }
  ~StandInFileSystem() { setFileSystemCallsForTesting(nullptr); }

 private:
  FileSystemCalls calls;
};

// Another user's file, as a disk shared with them shows it: any name holding "Other".
int otherUsersNamed(const char* path, struct stat* info) {
  if (::lstat(path, info) != 0) return -1;
  if (std::strstr(path, "Other")) info->st_uid = ::geteuid() + 1;
  return 0;
}

}  // namespace

// A run killed while it probed a folder leaves its scratch files there: the next run's first write
// into the folder removes those that are plainly its own leftovers, and nothing else of the name.
TEST(FileIO, TheProbesLeftoversOfAnEarlierRunAreRemovedAtAFoldersFirstWrite) {
  QTemporaryDir dir;
  const auto make = [&dir](const QString& name, bool old) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile(path).open(QIODevice::WriteOnly)) << name.toStdString();
    if (old) {
      const struct timeval longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
      EXPECT_EQ(::utimes(QFile::encodeName(path).constData(), longAgo), 0);
    }
    return path;
  };
  const struct {
    const char* name;
    bool old;
    bool removed;
  } cases[] = {
      {".wendril-probe.a1B2c3", true, true},
      {".wendril-probe.d4E5f6.moved", true, true},
      {".wendril-probe.xOther", true, false},
      {".wendril-probe.g7H8i9", false, false},
      {".wendril-probe.notes.md", true, false},
  };
  for (const auto& c : cases) make(QString::fromLatin1(c.name), c.old);
  // A second name of a file of the user's is never theirs to remove.
  const QString notes = make(QStringLiteral("notes.md"), true);
  const QString secondName = dir.filePath(QStringLiteral(".wendril-probe.j1K2l3"));
  ASSERT_EQ(::link(QFile::encodeName(notes).constData(), QFile::encodeName(secondName).constData()), 0);
  const struct timeval longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(notes).constData(), longAgo), 0);

  StandInFileSystem standIn({ownRename, ::fchmod, ::chmod, otherUsersNamed});
  ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("copy-history.json")), "[1]"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name))), !c.removed);
  }
  EXPECT_TRUE(QFileInfo::exists(secondName));
  EXPECT_EQ(QFileInfo(notes).size(), 0);
}

// Where a file system refuses a rename over an existing name, or has no modes, the write still
// lands whole and private; where it cannot be private, it is refused, said once with the folder
// and the reason, and the previous file stays.
TEST(FileIO, AWriteLandsOnAFileSystemThatRefusesRenamesOrModesOrSaysWhyNot) {
  struct Case {
    const char* name;
    FileSystemCalls calls;
    mode_t folderMode;
    bool lands;
  };
  const Case cases[] = {
      {"rename onto an existing file refused", {renameRefusedOverAName, ::fchmod, ::chmod}, 0700, true},
      {"no rename at all", {noRename, ::fchmod, ::chmod}, 0700, true},
      {"chmod not supported, the folder private", {ownRename, noMode, noModeByPath}, 0700, true},
      {"chmod not supported, others can open the folder", {ownRename, everyFileOpenToAll, noModeByPath}, 0755, false},
      {"a renamed file stamped with the time of the rename", {renameStampsTheFile, ::fchmod, ::chmod}, 0700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("store"));
    const QString path = folder + QStringLiteral("/copy-history.json");
    ASSERT_TRUE(writeFileAtomically(path, "[1]"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
    QStringList said;
    setUnwritableStoreReceiver(
        [&said](const QString& where, const QString& reason) { said.append(where + QStringLiteral(": ") + reason); });
    {
      StandInFileSystem standIn(c.calls);
      const FileIdentity before = fileIdentity(path);
      FileIdentity written;
      QString error;
      EXPECT_EQ(writeFileAtomically(path, "[2]", &error, &before, &written), c.lands) << error.toStdString();
      EXPECT_EQ(readWholeFile(path), c.lands ? QByteArray("[2]") : QByteArray("[1]"));
      EXPECT_EQ(makePrivateFolder(folder), c.lands);
      // The store's write twice: it lands each time, or is said once.
      for (const QByteArray& data : {QByteArray("[3]"), QByteArray("[4]")}) {
        StoreFileWrite write;
        write.expected = c.lands ? written : before;
        EXPECT_EQ(writeStoreFile(path, data, write), c.lands) << write.error.toStdString();
        written = write.identity;
        if (c.lands) {
          EXPECT_TRUE(write.identity.sameFileAs(fileIdentity(path))) << "the next write knows it";
          EXPECT_EQ(write.found, StandingChange::none) << "its own last write is not another program's";
          EXPECT_EQ(readWholeFile(path), data);
        } else {
          EXPECT_TRUE(write.error.contains(QStringLiteral("closed to others"))) << write.error.toStdString();
        }
      }
    }
    setUnwritableStoreReceiver(nullptr);
    EXPECT_EQ(readWholeFile(path), c.lands ? QByteArray("[4]") : QByteArray("[1]"));
    if (c.lands) {
      EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
      EXPECT_EQ(modeOf(path) & 077, 0u);
    } else {
      ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
      EXPECT_TRUE(said.front().startsWith(folder + QStringLiteral(": "))) << said.front().toStdString();
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"copy-history.json"})
        << "no temporary or old copy is left";
  }
}

namespace {

// What another app does while this one is stopped in the middle of a write, after its lock was
// looked at: done at the write's first call of the stand-in's kind.
std::function<void()> whileStopped;
void wake() {
  if (whileStopped) std::exchange(whileStopped, {})();
}
int fchmodAfterAStop(int fd, mode_t mode) {
  wake();
  return ::fchmod(fd, mode);
}
int renameRefusedOverANameAfterAStop(const char* from, const char* to, unsigned int flags) {
  wake();
  return renameRefusedOverAName(from, to, flags);
}
int noRenameAfterAStop(const char*, const char*, unsigned int) {
  wake();
  errno = ENOSYS;
  return -1;
}

}  // namespace

// An app stopped in the middle of a write wakes to find its lock gone and the folder another
// app's: on every file system the write makes nothing visible there, steps nothing aside, and the
// folder is said once to be unsaved for its lock.
TEST(FileIO, AWriteStoppedPastItsLockCheckLandsNothingOnceAnotherAppTookTheFolder) {
  struct Case {
    const char* name;
    FileSystemCalls calls;
    bool storeStands;
  };
  const Case cases[] = {
      {"renames work; stopped while the temporary is made", {ownRename, fchmodAfterAStop, ::chmod}, true},
      {"renames over a name refused; stopped at the first rename",
       {renameRefusedOverANameAfterAStop, ::fchmod, ::chmod},
       true},
      {"no rename at all; stopped at the first rename", {noRenameAfterAStop, ::fchmod, ::chmod}, true},
      {"no rename at all, no store yet; stopped at the first rename", {noRenameAfterAStop, ::fchmod, ::chmod}, false},
  };
  for (const bool storeWrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (storeWrite ? ", the store's write" : ", the plain write"));
      QTemporaryDir dir;
      const QString data = dir.filePath(QStringLiteral("data"));
      ASSERT_TRUE(makePrivateFolder(data));
      const QString path = QDir(data).filePath(QStringLiteral("copy-history.json"));
      StoreFileWrite first;
      if (c.storeStands) {
        ASSERT_TRUE(writeStoreFile(path, "[1]", first)) << first.error.toStdString();
      }
      const FileIdentity before = fileIdentity(path);
      QStringList reported;
      setUnwritableStoreReceiver([&reported](const QString& where, const QString&) { reported.append(where); });
      bool lockIsOwn = true;
      guardWritesUnder({data}, [&lockIsOwn] { return lockIsOwn; });
      // Meanwhile the lock was removed and another app took the folder; it has not written the
      // store yet.
      whileStopped = [&lockIsOwn] { lockIsOwn = false; };
      QString error;
      {
        StandInFileSystem standIn(c.calls);
        if (storeWrite) {
          StoreFileWrite write;
          write.expected = first.identity;
          EXPECT_FALSE(writeStoreFile(path, "[2]", write));
          error = write.error;
          EXPECT_TRUE(write.keptAside.isEmpty()) << write.keptAside.toStdString();
        } else {
          EXPECT_FALSE(writeFileAtomically(path, "[2]", &error, &before));
        }
      }
      EXPECT_FALSE(whileStopped) << "the app was stopped mid-write";
      whileStopped = {};
      guardWritesUnder({}, nullptr);
      setUnwritableStoreReceiver(nullptr);
      EXPECT_TRUE(error.contains(QStringLiteral("lock"))) << error.toStdString();
      EXPECT_TRUE(fileIdentity(path).sameFileAs(before)) << "what stands there is untouched";
      if (c.storeStands) {
        EXPECT_EQ(readWholeFile(path), QByteArray("[1]"));
      }
      EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                c.storeStands ? QStringList{QStringLiteral("copy-history.json")} : QStringList())
          << "nothing made, stepped aside or left as a temporary";
      // Not saved, and said: once, however many looks met the lock gone.
      EXPECT_EQ(reported, QStringList{QDir::toNativeSeparators(data)});
    }
  }
}

// The changes above, made in the instant between the write's last look and its rename, are found
// by the rename itself: the plain write is refused and leaves them as they stand; the store's write
// moves a link or a FIFO aside as it is (the notes untouched) and keeps a hand edit aside.
// The debug log may fail before the app can show anything: that is shown once it can.
TEST(FileIO, AStoreThatCouldNotBeWrittenBeforeTheAppCouldSaySoIsSaidOnceItCan) {
  // Before any receiver is set, as at the app's start: once a process, so in a process of its own.
  if (!test::inFreshProcess()) return;
  QTemporaryDir dir;
  reportUnwritableStore(dir.filePath(QStringLiteral("debug-log.json")), QStringLiteral("No space left on device"));
  reportUnwritableStore(dir.filePath(QStringLiteral("copy-history.json")), QStringLiteral("again"));
  QStringList said;
  const auto receiver = [&said](const QString& where, const QString& reason) {
    said.append(where + QStringLiteral(": ") + reason);
  };
  setUnwritableStoreReceiver(receiver);
  EXPECT_EQ(said, QStringList{QDir::toNativeSeparators(dir.path()) + QStringLiteral(": No space left on device")});
  setUnwritableStoreReceiver(receiver);
  EXPECT_EQ(said.size(), 1) << "told once";
  setUnwritableStoreReceiver(nullptr);
  setUnwritableStoreReceiver(nullptr);
}

TEST(FileIO, AFolderHandedOverToAnotherAppIsWrittenNoMoreButItsNeighboursAre) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  ASSERT_TRUE(makePrivateFolder(data));
  const QString existing = QDir(data).filePath(QStringLiteral("copy-history.json"));
  ASSERT_TRUE(writeFileAtomically(existing, "[1]"));
  QStringList reported;
  setUnwritableStoreReceiver([&reported](const QString& where, const QString&) { reported.append(where); });
  const QString config = dir.filePath(QStringLiteral("config"));
  ASSERT_TRUE(makePrivateFolder(config));
  stopWritesUnder({data, config});

  const struct {
    const char* name;
    QString path;
    std::function<bool(const QString& path, QString* error)> write;
  } writes[] = {
      {"over a store", existing,
       [](const QString& path, QString* error) { return writeFileAtomically(path, "[2]", error); }},
      {"a new file in a new folder", QDir(data).filePath(QStringLiteral("transcription-lab/a.wav")),
       [](const QString& path, QString* error) { return writeFileAtomically(path, "RIFF", error); }},
      {"the settings in their own folder", QDir(config).filePath(QStringLiteral("Wendril.ini")),
       [](const QString& path, QString* error) { return writeFileAtomically(path, "[General]", error); }},
      {"a store's checked write", existing,
       [](const QString& path, QString* error) {
         StoreFileWrite write;
         write.expected = fileIdentity(path);
         const bool written = writeStoreFile(path, "[3]", write);
         *error = write.error;
         return written;
       }},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    QString error;
    EXPECT_FALSE(write.write(write.path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another Wendril"))) << error.toStdString();
  }
  EXPECT_EQ(readWholeFile(existing), QByteArray("[1]"));
  EXPECT_FALSE(QFileInfo::exists(QDir(data).filePath(QStringLiteral("transcription-lab"))));
  EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("copy-history.json")})
      << "nothing is stepped aside or left as a temporary either";
  EXPECT_TRUE(QDir(config).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  EXPECT_TRUE(reported.isEmpty()) << "the folder is fine, only no longer this app's";

  // A folder whose name only begins like it is another folder.
  const QString beside = dir.filePath(QStringLiteral("data-2/copy-history.json"));
  EXPECT_TRUE(writeFileAtomically(beside, "[4]"));
  stopWritesUnder({});
  EXPECT_TRUE(writeFileAtomically(existing, "[5]"));
  EXPECT_EQ(readWholeFile(existing), QByteArray("[5]"));

  // Guarded by the folder's lock: refused while it is not the app's, written once it is again.
  bool lockIsOwn = false;
  guardWritesUnder({data, config}, [&lockIsOwn] { return lockIsOwn; });
  QString error;
  EXPECT_FALSE(writeFileAtomically(existing, "[6]", &error));
  EXPECT_TRUE(error.contains(QStringLiteral("lock"))) << error.toStdString();
  EXPECT_EQ(readWholeFile(existing), QByteArray("[5]"));
  EXPECT_FALSE(writeFileAtomically(QDir(config).filePath(QStringLiteral("Wendril.ini")), "[General]"));
  lockIsOwn = true;
  EXPECT_TRUE(writeFileAtomically(existing, "[7]"));
  EXPECT_EQ(readWholeFile(existing), QByteArray("[7]"));
  guardWritesUnder({}, nullptr);
  // A write refused for the lock is never silent: said once for each folder.
  EXPECT_EQ(reported, (QStringList{QDir::toNativeSeparators(data), QDir::toNativeSeparators(config)}));
  setUnwritableStoreReceiver(nullptr);
}

TEST(FileIO, AChangeMadeJustBeforeTheRenameIsNotWrittenOverUnseen) {
  const QByteArray notes = "# My notes\n- oats\n";
  const QByteArray edited = "[1]myNote=keep me\n";
  struct Case {
    const char* name;
    std::function<void(const QString& path, const QString& notesPath)> change;
    StandingChange found;
  };
  const Case cases[] = {
      {"removed", [](const QString& path, const QString&) { QFile::remove(path); }, StandingChange::none},
      {"changed by hand",
       [](const QString& path, const QString&) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("myNote=keep me\n");
       },
       StandingChange::changed},
      {"replaced by a link to notes",
       [](const QString& path, const QString& notesPath) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QFile::link(notesPath, path));
       },
       StandingChange::link},
      {"replaced by a FIFO",
       [](const QString& path, const QString&) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       },
       StandingChange::notAFile},
  };
  for (const bool storeWrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (storeWrite ? ", the store's write" : ", the plain write"));
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("store.json"));
      const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
      ASSERT_TRUE(writeFileAtomically(notesPath, notes));
      ASSERT_EQ(::chmod(QFile::encodeName(notesPath).constData(), 0644), 0);
      place(Standing::regular, path, {}, "[1]");
      const FileIdentity read = fileIdentity(path);
      justBeforeTheRename = [&c, &path, &notesPath] { c.change(path, notesPath); };
      {
        StandInFileSystem standIn({renameAfterAChange, ::fchmod, ::chmod});
        if (!storeWrite) {
          QString error;
          const bool plain = writeFileAtomically(path, "[2]", &error, &read);
          EXPECT_EQ(plain, c.found == StandingChange::none) << error.toStdString();
          if (plain) {
            EXPECT_EQ(readWholeFile(path), QByteArray("[2]"));
          } else {
            EXPECT_TRUE(error.contains(QStringLiteral("not written over"))) << error.toStdString();
            EXPECT_EQ(standingChange(read, fileIdentity(path)), c.found) << "what was put there stands";
            if (c.found == StandingChange::link) {
              EXPECT_EQ(QFileInfo(path).symLinkTarget(), notesPath);
            }
            if (c.found == StandingChange::changed) {
              EXPECT_EQ(readWholeFile(path), edited);
            }
          }
        } else {
          StoreFileWrite write;
          write.expected = read;
          ASSERT_TRUE(writeStoreFile(path, "[3]", write)) << write.error.toStdString();
          EXPECT_EQ(write.found, c.found);
          EXPECT_FALSE(QFileInfo(path).isSymLink()) << "a file of the store's own";
          EXPECT_EQ(readWholeFile(path), QByteArray("[3]"));
          EXPECT_TRUE(write.identity.sameFileAs(fileIdentity(path)));
          EXPECT_EQ(write.keptAside.isEmpty(), c.found == StandingChange::none) << write.keptAside.toStdString();
          switch (c.found) {
            case StandingChange::changed:
              EXPECT_EQ(readWholeFile(write.keptAside), edited) << "the edit is kept";
              break;
            case StandingChange::link:
              EXPECT_TRUE(QFileInfo(write.keptAside).isSymLink()) << "the link itself moved";
              EXPECT_EQ(QFileInfo(write.keptAside).symLinkTarget(), notesPath);
              break;
            case StandingChange::notAFile:
              EXPECT_FALSE(QFileInfo(write.keptAside).isFile()) << "the FIFO itself moved, unread";
              break;
            case StandingChange::none:
              break;
          }
        }
      }
      EXPECT_FALSE(justBeforeTheRename) << "the change was made";
      justBeforeTheRename = {};
      EXPECT_EQ(readWholeFile(notesPath), notes) << "the notes are never written";
      EXPECT_EQ(modeOf(notesPath), 0644u);
      EXPECT_TRUE(QDir(dir.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .filter(QRegularExpression(QStringLiteral("^\\.")))
                      .isEmpty())
          << "no temporary is left";
    }
  }
}

namespace {

// The names beside a store that a write leaves only when it did not finish.
QStringList hiddenEntries(const QString& folder) {
  return QDir(folder)
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
      .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// Where no rename works, the store is replaced by another program between the write's last look
// and its opening the file: when its temporary stands and it looks at the folder's lock once more
// before the bytes go in.
class ChangeAtTheLastLook {
 public:
  explicit ChangeAtTheLastLook(const QString& folder) {
    guardWritesUnder({folder}, [folder] {
      if (justBeforeTheRename && !hiddenEntries(folder).isEmpty()) std::exchange(justBeforeTheRename, {})();
      return true;
    });
  }
  ~ChangeAtTheLastLook() { guardWritesUnder({}, nullptr); }
};

struct stat statOf(const QString& path) {
  struct stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  return info;
}

}  // namespace

// A store writes into no file but the one it last wrote: a second name of a user's file put in its
// place is never written through or closed to others, on any file system; its bytes are kept as a
// copy of their own, and the store made anew.
TEST(FileIO, AStoreNeverWritesIntoASecondNameOfAnotherFile) {
  const QByteArray notes = "# My notes\n- oats\n- a pop filter\n";
  struct Case {
    const char* name;
    FileSystemCalls calls;
    // Made between the write's look and its opening the file, rather than before the write.
    bool meanwhile;
  };
  const Case cases[] = {
      {"no rename at all; the store is a second name of another file", {noRename, ::fchmod, ::chmod}, false},
      {"no rename at all; the store is replaced by a second name of another file between the look and the open",
       {noRename, ::fchmod, ::chmod},
       true},
      {"renames over a name refused; the store is a second name of another file",
       {renameRefusedOverAName, ::fchmod, ::chmod},
       false},
      {"renames work; the store is a second name of another file", {ownRename, ::fchmod, ::chmod}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy-history.json"));
    const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
    ASSERT_TRUE(writeFileAtomically(notesPath, notes));
    ASSERT_EQ(::chmod(QFile::encodeName(notesPath).constData(), 0644), 0);
    // Written in an earlier session.
    StoreFileWrite first;
    ASSERT_TRUE(writeStoreFile(path, "[1]", first)) << first.error.toStdString();
    StandInFileSystem standIn(c.calls);
    ChangeAtTheLastLook atTheLastLook(dir.path());
    const auto linkNotes = [&path, &notesPath] {
      ASSERT_TRUE(QFile::remove(path));
      ASSERT_EQ(::link(QFile::encodeName(notesPath).constData(), QFile::encodeName(path).constData()), 0);
    };
    if (c.meanwhile) {
      justBeforeTheRename = linkNotes;
    } else {
      linkNotes();
    }
    StoreFileWrite write;
    write.expected = first.identity;
    const bool written = writeStoreFile(path, "[2]", write);
    EXPECT_FALSE(justBeforeTheRename) << "the change was made";
    justBeforeTheRename = {};
    EXPECT_EQ(readWholeFile(notesPath), notes) << "the notes are never written";
    EXPECT_EQ(modeOf(notesPath), 0644u) << "nor closed to others";
    EXPECT_EQ(statOf(notesPath).st_nlink, 1u) << "no second name of the notes is left";
    ASSERT_TRUE(written) << write.error.toStdString();
    EXPECT_EQ(readWholeFile(path), QByteArray("[2]"));
    EXPECT_TRUE(write.identity.sameFileAs(fileIdentity(path)));
    EXPECT_EQ(write.found, StandingChange::changed);
    EXPECT_FALSE(write.reason.isEmpty());
    ASSERT_FALSE(write.keptAside.isEmpty());
    EXPECT_EQ(readWholeFile(write.keptAside), notes) << "kept, readable, where the log says";
    EXPECT_NE(statOf(write.keptAside).st_ino, statOf(notesPath).st_ino) << "a copy of the bytes";
    EXPECT_EQ(modeOf(write.keptAside), 0600u);
    EXPECT_EQ(hiddenEntries(dir.path()), QStringList()) << "no temporary is left";
  }
}

// Where no rename works, a write neither waits for a FIFO put in the store's place nor writes into
// it, and a store where nothing stands is still made; the FIFO is kept aside and the store made.
TEST(FileIO, WithoutRenamesAStoreIsMadeWhereNothingStandsAndNoFifoIsWaitedFor) {
  QTemporaryDir dir;
  StandInFileSystem standIn({noRename, ::fchmod, ::chmod});
  ChangeAtTheLastLook atTheLastLook(dir.filePath(QStringLiteral("store")));
  const QString path = dir.filePath(QStringLiteral("store/debug-log.json"));
  ASSERT_TRUE(writeFileAtomically(path, "[1]"));
  EXPECT_EQ(readWholeFile(path), QByteArray("[1]"));
  EXPECT_EQ(modeOf(path), 0600u);
  const QString fresh = dir.filePath(QStringLiteral("store/transcription-lab-index.json"));
  StoreFileWrite made;
  ASSERT_TRUE(writeStoreFile(fresh, "[]", made)) << made.error.toStdString();
  EXPECT_TRUE(made.identity.sameFileAs(fileIdentity(fresh)));

  justBeforeTheRename = [&path] {
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  };
  StoreFileWrite write;
  write.expected = fileIdentity(path);
  // Opened for writing without a reader, a FIFO would hold a plain open for good: never opened,
  // it is made again aside, its name removed, and the store made anew.
  EXPECT_TRUE(writeStoreFile(path, "[2]", write)) << write.error.toStdString();
  justBeforeTheRename = {};
  EXPECT_EQ(readWholeFile(path), QByteArray("[2]"));
  EXPECT_EQ(write.found, StandingChange::notAFile);
  ASSERT_FALSE(write.keptAside.isEmpty());
  EXPECT_TRUE(S_ISFIFO(statOf(write.keptAside).st_mode)) << "kept aside as it stood";
  EXPECT_EQ(hiddenEntries(dir.filePath(QStringLiteral("store"))), QStringList()) << "no temporary is left";
}

// Where no rename works at all, a link to the user's notes or a FIFO put in a store's place is
// still taken out of it: made again under the aside name, its own name removed, and the store made
// anew; the notes are never written, closed or waited for.
TEST(FileIO, WithoutRenamesALinkOrAFifoInAStoresPlaceIsKeptAsideAndTheStoreWritten) {
  const QByteArray notes = "# My notes\n- oats\n";
  enum class Put { link, fifo };
  for (const Put put : {Put::link, Put::fifo}) {
    SCOPED_TRACE(put == Put::link ? "a link to the user's notes" : "a FIFO");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy-history.json"));
    const QString notesPath = dir.filePath(QStringLiteral("notes.md"));
    ASSERT_TRUE(writeFileAtomically(notesPath, notes));
    ASSERT_EQ(::chmod(QFile::encodeName(notesPath).constData(), 0644), 0);
    StandInFileSystem standIn({noRename, ::fchmod, ::chmod});
    StoreFileWrite first;
    ASSERT_TRUE(writeStoreFile(path, "[1]", first)) << first.error.toStdString();
    ASSERT_TRUE(QFile::remove(path));
    if (put == Put::link) {
      ASSERT_EQ(::symlink("notes.md", QFile::encodeName(path).constData()), 0);
    } else {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    for (const QByteArray& bytes : {QByteArray("[2]"), QByteArray("[3]")}) {
      StoreFileWrite write;
      write.expected = first.identity;
      ASSERT_TRUE(writeStoreFile(path, bytes, write)) << write.error.toStdString();
      first = write;
      EXPECT_EQ(readWholeFile(path), bytes);
      EXPECT_TRUE(S_ISREG(statOf(path).st_mode) && !QFileInfo(path).isSymLink());
      EXPECT_EQ(modeOf(path), 0600u);
      if (bytes == "[3]") {
        EXPECT_TRUE(write.keptAside.isEmpty()) << "once is enough";
        continue;
      }
      EXPECT_EQ(write.found, put == Put::link ? StandingChange::link : StandingChange::notAFile);
      ASSERT_FALSE(write.keptAside.isEmpty());
      if (put == Put::link) {
        EXPECT_EQ(QFile::symLinkTarget(write.keptAside), notesPath) << "the link, as it was";
      } else {
        EXPECT_TRUE(S_ISFIFO(statOf(write.keptAside).st_mode));
      }
    }
    EXPECT_EQ(readWholeFile(notesPath), notes);
    EXPECT_EQ(modeOf(notesPath), 0644u);
    EXPECT_EQ(hiddenEntries(dir.path()), QStringList()) << "no temporary is left";
  }
}

// A store that is a link to a file of the user's (kept in a dotfiles folder) is written beside that
// file: what a crash left there is cleaned as well, and the file itself is left as it is.
TEST(FileIO, TheLeftoversOfAStoreThatIsALinkAreCleanedBesideTheFileItLeadsTo) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("dotfiles")));
  const QString target = dir.filePath(QStringLiteral("dotfiles/copy-history.json"));
  const QString path = dir.filePath(QStringLiteral("copy-history.json"));
  ASSERT_TRUE(writeFileAtomically(target, "[1]"));
  ASSERT_TRUE(QFile::link(target, path));
  const QString leftover = dir.filePath(QStringLiteral("dotfiles/.copy-history.json.a1B2c3"));
  ASSERT_TRUE(writeFileAtomically(leftover, "[0]"));
  const struct timeval longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(leftover).constData(), longAgo), 0);
  EXPECT_EQ(removeLeftoverTemporaries(path, QDateTime::currentDateTimeUtc()), 1);
  EXPECT_FALSE(QFileInfo::exists(leftover));
  EXPECT_EQ(readWholeFile(target), QByteArray("[1]"));
  EXPECT_TRUE(QFileInfo(path).isSymLink());
}

// A crash while a write stood half done leaves the store's bytes in the write's temporary or in the
// old file it stepped aside: the load takes the newest complete one back, and the rest are removed.
TEST(FileIO, ALoadTakesBackWhatACrashLeftBesideTheStoreAndRemovesTheRest) {
  const auto complete = [](const QByteArray& bytes) {
    QJsonParseError error{};
    return QJsonDocument::fromJson(bytes, &error).isArray() && error.error == QJsonParseError::NoError;
  };
  const QDateTime started = QDateTime::currentDateTimeUtc();
  struct Leftover {
    const char* name;
    QByteArray bytes;
    // Seconds before the start (negative: made by this run).
    int age;
  };
  struct Case {
    const char* name;
    std::optional<QByteArray> store;
    std::vector<Leftover> leftovers;
    QByteArray loaded;
    const char* takenFrom;
    // What the store's file held before, kept aside.
    std::optional<QByteArray> keptAside;
    int removed;
    QStringList remaining;
  };
  const Case cases[] = {
      {"store missing, a complete .old beside it",
       std::nullopt,
       {{".copy-history.json.a1B2c3.old", "[1,2,3]", 60}},
       "[1,2,3]",
       ".copy-history.json.a1B2c3.old",
       std::nullopt,
       0,
       {}},
      {"store truncated, a complete temporary beside it",
       QByteArray("[1,2"),
       {{".copy-history.json.Zz9Yy8", "[1,2,3]", 60}},
       "[1,2,3]",
       ".copy-history.json.Zz9Yy8",
       QByteArray("[1,2"),
       0,
       {}},
      {"leftover temporaries at start",
       QByteArray(),
       {{".copy-history.json.old111", "[1]", 300},
        {".copy-history.json.mid222.old", "[1,2]", 200},
        {".copy-history.json.new333", "[1,2,", 100},
        {".copy-history.json.now444", "[1,2,3,", -5},
        {".copy-history.json.toolong5", "[9]", 300},
        {".debug-log.json.abc123", "[9]", 300}},
       "[1,2]",
       ".copy-history.json.mid222.old",
       std::nullopt,
       2,
       {".copy-history.json.now444", ".copy-history.json.toolong5", ".debug-log.json.abc123"}},
      {"store sound, a leftover beside it",
       QByteArray("[5]"),
       {{".copy-history.json.q1w2e3", "[1,2,3]", 60}},
       "[5]",
       "",
       std::nullopt,
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy-history.json"));
    if (c.store) {
      ASSERT_TRUE(writeFileAtomically(path, *c.store));
    }
    for (const Leftover& leftover : c.leftovers) {
      const QString at = dir.filePath(QString::fromLatin1(leftover.name));
      ASSERT_TRUE(writeFileAtomically(at, leftover.bytes));
      QFile file(at);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(started.addSecs(-leftover.age), QFileDevice::FileModificationTime));
    }
    const LeftoverTakeBack back = takeBackLeftover(path, 1024, complete, started);
    EXPECT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_EQ(readWholeFile(path), c.loaded);
    EXPECT_EQ(QFileInfo(back.takenFrom).fileName(), QString::fromLatin1(c.takenFrom));
    EXPECT_EQ(back.keptAside.isEmpty(), !c.keptAside.has_value());
    if (c.keptAside) {
      EXPECT_EQ(readWholeFile(back.keptAside), *c.keptAside) << "nothing is lost";
    }
    EXPECT_EQ(removeLeftoverTemporaries(path, started), c.removed);
    EXPECT_EQ(hiddenEntries(dir.path()), c.remaining);
  }
  // A store that reads whole at any line (settings): only the rest of a write cut short in place
  // replaces it, never the old file a write stepped aside.
  const struct {
    const char* name;
    const char* leftover;
    QByteArray leftoverBytes;
    QByteArray loaded;
  } wholeAtAnyLine[] = {
      {"cut short in place, its temporary beside it", ".Wendril.ini.Tmp123", "a=1\nb=2\n", "a=1\nb=2\n"},
      {"the old file it replaced, longer", ".Wendril.ini.Old123.old", "a=1\nb=2\n", "a=1\n"},
      {"a temporary of other bytes", ".Wendril.ini.Tmp456", "a=2\nb=2\n", "a=1\n"},
  };
  for (const auto& c : wholeAtAnyLine) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
    ASSERT_TRUE(writeFileAtomically(path, "a=1\n"));
    ASSERT_TRUE(writeFileAtomically(dir.filePath(QString::fromLatin1(c.leftover)), c.leftoverBytes));
    takeBackLeftover(
        path, 1024, [](const QByteArray& bytes) { return bytes.endsWith('\n'); }, started);
    EXPECT_EQ(readWholeFile(path), c.loaded);
  }

  // Another store's file, a link or a FIFO in the store's place are not the load's to replace.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("copy-history.json"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral(".copy-history.json.a1B2c3")), "[1]"));
  EXPECT_TRUE(takeBackLeftover(path, 1024, complete, started).takenFrom.isEmpty());
  EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
}

namespace {

int renameWithoutFlags(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::rename(from, to);
}

// A disk whose renames seemed to work when the folder was tried, and are refused for every write.
int renameOnlyForTheProbe(const char* from, const char* to, unsigned int flags) {
  if (!isProbe(from)) {
    errno = ENOSYS;
    return -1;
  }
  return ownRename(from, to, flags);
}

// A crash in the middle of a write: the disk as the write left it at the chosen call, no step after.
struct Crash {};
const FileSystemCalls* crashingDisk = nullptr;
std::function<bool(const QString& from, const QString& to, unsigned int flags)> crashAt;
bool crashAfterTheCall = false;
int renameThenCrash(const char* from, const char* to, unsigned int flags) {
  if (crashAt && crashAt(QFileInfo(QFile::decodeName(from)).fileName(), QFileInfo(QFile::decodeName(to)).fileName(),
                         flags)) {
    crashAt = {};
    if (crashAfterTheCall && crashingDisk->rename(from, to, flags) != 0) return -1;
    throw Crash{};
  }
  return crashingDisk->rename(from, to, flags);
}

bool isJsonArray(const QByteArray& bytes) {
  QJsonParseError error{};
  return QJsonDocument::fromJson(bytes, &error).isArray() && error.error == QJsonParseError::NoError;
}

}  // namespace

// Each kind of disk gets the way of writing it allows, found at the first write into the folder and
// said once; the store is written by it; a crash at that way's visible step leaves what the next
// load takes back, so no entry written before is lost. A rename the folder's try allowed but a
// write finds refused still lands the write, said once.
TEST(FileIO, EachDiskIsWrittenTheWayItAllowsAndACrashInThatWayIsTakenBack) {
  const QString store = QStringLiteral("copy-history.json");
  const auto isTemporary = [store](const QString& name) {
    return leftBehindKind(store, name) == LeftBehind::Kind::temporary;
  };
  struct Row {
    const char* name;
    FileSystemCalls calls;
    // What the folder's one line says.
    const char* said;
    // The call a crash comes at (none: the write in place, cut short by hand), and whether it was made.
    std::function<bool(const QString& from, const QString& to, unsigned int flags)> crashAt;
    bool afterTheCall;
    // What the store holds once the next load took back what the crash left.
    QByteArray loaded;
    LeftBehind::Kind left;
  };
  const Row rows[] = {
      {"every rename works: swapped in; crashed just after the swap",
       {ownRename, ::fchmod, ::chmod},
       "by swapping",
       [isTemporary](const QString& from, const QString&, unsigned int flags) {
         return isTemporary(from) && flags == RENAME_EXCHANGE;
       },
       true,
       "[1,2,3]",
       LeftBehind::Kind::temporary},
      {"no RENAME_EXCHANGE: renamed over; crashed just before the rename",
       {renameWithoutFlags, ::fchmod, ::chmod},
       "by renaming the new file over the old",
       [isTemporary, store](const QString& from, const QString& to, unsigned int) {
         return isTemporary(from) && to == store;
       },
       false,
       "[1,2]",
       LeftBehind::Kind::temporary},
      {"no rename over a name: the old file stepped aside; crashed just after that",
       {renameRefusedOverAName, ::fchmod, ::chmod},
       "by stepping the old file aside first",
       [store](const QString& from, const QString& to, unsigned int) {
         return from == store && to.endsWith(QLatin1String(".old"));
       },
       true,
       "[1,2,3]",
       LeftBehind::Kind::old},
      {"no rename at all: in place; cut short", {noRename, ::fchmod, ::chmod}, "in place", {}, false, "[1,2,3]",
       LeftBehind::Kind::temporary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(makePrivateFolder(folder));
    const QString path = QDir(folder).filePath(store);
    QStringList said;
    setWritePathNotesForTesting([&said](const QString& line) { said.append(line); });
    crashingDisk = &row.calls;
    StandInFileSystem standIn({renameThenCrash, row.calls.fchmod, row.calls.chmod});
    StoreFileWrite write;
    for (const QByteArray& bytes : {QByteArray("[1]"), QByteArray("[1,2]")}) {
      ASSERT_TRUE(writeStoreFile(path, bytes, write)) << write.error.toStdString();
      write.expected = write.identity;
      EXPECT_EQ(readWholeFile(path), bytes);
    }
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said.front().contains(QDir::toNativeSeparators(folder)) &&
                said.front().contains(QString::fromLatin1(row.said)))
        << said.front().toStdString();
    EXPECT_EQ(hiddenEntries(folder), QStringList()) << "nothing left beside a finished write";
    EXPECT_EQ(modeOf(path), 0600u);
    // Written a while ago: what the crashed write left is newer.
    const struct timeval earlier[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), earlier), 0);
    write.expected = fileIdentity(path);
    if (row.crashAt) {
      crashAt = row.crashAt;
      crashAfterTheCall = row.afterTheCall;
      EXPECT_THROW(writeStoreFile(path, "[1,2,3]", write), Crash);
      EXPECT_FALSE(crashAt) << "the crash came";
      crashAt = {};
    } else {
      // Killed while the bytes went in: the temporary whole beside the file cut short.
      ASSERT_TRUE(writeStoreFile(path, "[1,2,3]", write));
      ASSERT_TRUE(writeFileAtomically(QDir(folder).filePath(QStringLiteral(".copy-history.json.Kd83Js")), "[1,2,3]"));
      QFile cut(path);
      ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
      ASSERT_TRUE(cut.resize(5));
    }
    QStringList leftKinds;
    for (const QString& name : hiddenEntries(folder)) leftKinds.append(QString::number(int(leftBehindKind(store, name))));
    EXPECT_TRUE(leftKinds.contains(QString::number(int(row.left)))) << hiddenEntries(folder).join(' ').toStdString();
    // The next run's load.
    takeBackLeftover(path, 1024, isJsonArray, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(readWholeFile(path), row.loaded) << "every entry written before is there";
    EXPECT_GE(removeLeftoverTemporaries(path, QDateTime::currentDateTimeUtc().addSecs(60)), 0);
    EXPECT_EQ(hiddenEntries(folder), QStringList());
    EXPECT_EQ(said.size(), 1) << "said once for the folder: " << said.join('\n').toStdString();
    setWritePathNotesForTesting(nullptr);
  }

  // The folder's try allowed renames that every write then finds refused.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("data/copy-history.json"));
  QStringList said;
  setWritePathNotesForTesting([&said](const QString& line) { said.append(line); });
  StandInFileSystem standIn({renameOnlyForTheProbe, ::fchmod, ::chmod});
  StoreFileWrite write;
  for (const QByteArray& bytes : {QByteArray("[1]"), QByteArray("[1,2]"), QByteArray("[1,2,3]")}) {
    ASSERT_TRUE(writeStoreFile(path, bytes, write)) << write.error.toStdString();
    write.expected = write.identity;
    EXPECT_EQ(readWholeFile(path), bytes);
  }
  setWritePathNotesForTesting(nullptr);
  ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
  EXPECT_TRUE(said.front().contains(QStringLiteral("by swapping"))) << said.front().toStdString();
  EXPECT_TRUE(said.back().contains(QStringLiteral("in place")) && said.back().contains(QStringLiteral("refused")))
      << said.back().toStdString();
  EXPECT_EQ(hiddenEntries(dir.filePath(QStringLiteral("data"))), QStringList());
  EXPECT_EQ(modeOf(path), 0600u);
}
