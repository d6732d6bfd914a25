#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace wendril {

// What tells a file from another across looks: what every file system keeps while a file is
// unchanged. The one rule of "the same file" for every file the app keeps or holds.
struct FileStamp {
  // The kind of thing it is (S_IFMT bits).
  mode_t type = 0;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedNs = 0;

  static FileStamp of(const struct stat& info);
  // The same kind of thing on the same device with the same size and modification time. The inode
  // is never required: FAT and FUSE file systems give a file a new number whenever the kernel
  // forgot it, which a busy machine does between two looks.
  bool sameFileAs(const FileStamp& other) const;
};

// A regular file of the user's with no other name: one the app may write into, close to others or
// take back as its own. Another name of it would be another file of the user's.
bool isOwnRegularFile(const struct stat& info);

// What stands at a store's path, as the store read or wrote it: enough to tell later whether it is
// still that file, unchanged.
struct FileIdentity {
  enum class Kind {
    missing,
    // A regular file (behind a link: one of the user's).
    file,
    // Anything else: a folder, a special file, a dangling link, a link to another user's file.
    other,
  };
  Kind kind = Kind::missing;
  // The path itself is a symbolic link.
  bool isLink = false;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  // How many names the file has: more than one, and writing into it writes into them all.
  quint64 links = 0;

  // Both missing, or regular files that are the same file by `FileStamp`'s rule (reached through a
  // link or not: a store file moved into a dotfiles folder and linked back is the same).
  bool sameFileAs(const FileIdentity& other) const;
  FileStamp stamp() const;
};

// What stands at `path` now; a link is followed to say what it leads to.
FileIdentity fileIdentity(const QString& path);

// The calls a write makes that some file systems refuse: a rename over an existing name (some FUSE
// file systems, and some refuse renameat2's flags too) and any change of mode (FAT). Tests stand in
// for such a file system with their own.
struct FileSystemCalls {
  // renameat2 in the working folder: 0, RENAME_EXCHANGE or RENAME_NOREPLACE.
  int (*rename)(const char* from, const char* to, unsigned int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*chmod)(const char* path, mode_t mode);
  // What a leftover of the app's own is looked at with before it is removed (null: lstat).
  int (*lstat)(const char* path, struct stat* info) = nullptr;
};
// The file system's own calls, or the stand-in's while one is set (null: the own ones again).
// Either way what each folder was found to allow is found again.
void setFileSystemCallsForTesting(const FileSystemCalls* calls);

// How a write puts its new bytes in place in a folder, chosen at the first write into the folder
// from what its file system was found to allow (and again when the folder's device changes):
// swapping the temporary with the file; renaming it over the file; stepping the file aside to
// ".old" first; or writing in place where nothing can be renamed. A rename refused later all the
// same lowers the folder's way for the rest of the run. Each choice is said once on stderr.
enum class WritePath { exchange, replace, stepAside, inPlace };
// The way writes into the existing `folder` go (found by that first write's probe, if none ran yet).
WritePath writePathOf(const QString& folder);
// At a folder's first write, the probe's scratch files a run killed mid-probe left there
// (".wendril-probe.XXXXXX", and ".moved" after it) are removed: only the user's own regular files
// with one name, made before this run began; another user's are left.
//
// What each folder was found to allow is forgotten (tests run many file systems in one process);
// `notes` receives each line said of a choice, besides stderr (null: stderr alone).
void clearWritePathsForTesting();
void setWritePathNotesForTesting(std::function<void(const QString& line)> notes);

// What a write leaves beside a file until it is done, and after a crash in the middle: its private
// temporary ".<name>.XXXXXX" holding the new bytes (every way), or the old file stepped aside for
// them, ".<name>.XXXXXX.old" (only a step aside). Store files on users' disks carry these names.
struct LeftBehind {
  enum class Kind { nothing, temporary, old };
  Kind kind = Kind::nothing;
  QString path;
};
// Which of them `name` is, beside a file named `fileName`.
LeftBehind::Kind leftBehindKind(const QString& fileName, const QString& name);

// What a message says of an errno value, and of what a mode says stands at a path ("a folder").
QString errnoText(int code);
QString kindOf(mode_t mode);

// A store that could not be written is said once a run for each folder and cause: on stderr, and
// to the receiver the app sets (a pill), with the folder and the reason; what was said before a
// receiver was set is told to the first one set. Any thread.
void reportUnwritableStore(const QString& path, const QString& reason, const QString& cause = QString());
void setUnwritableStoreReceiver(std::function<void(const QString& folder, const QString& reason)> receiver);

// A store's write into a file under one of `folders` goes on only while `mayWrite` (any thread,
// cheap) says they are still this app's: its lock in the data folder stands as the one it took. A
// write refused so is reported as a store that cannot be written, once for the lock; the store
// tries again later.
void guardWritesUnder(const QStringList& folders, std::function<bool()> mayWrite);
// Once another app has taken the data folder over: no store's write reaches a file under one of
// `folders` any more (none: writes go on everywhere again, unguarded). Each file refused is said
// once on stderr, not as a store that cannot be written: the folder is fine, just no longer this
// app's.
void stopWritesUnder(const QStringList& folders);

// Writes the whole file through a temporary that replaces it, creating missing parent
// folders for the owner alone. The file is readable by its owner only, also when an older
// copy was not. On any failure (a full disk among them) the previous file is untouched and
// `error` says why. A symbolic link is written through (its target replaced, the link kept) only
// when it leads to a regular file of the user's; a link to anything else is refused.
//
// With `expected`, the temporary replaces only what the caller read or last wrote there (or
// nothing): looked at again just before the rename, and once more in the rename itself where the
// file system can swap two names, anything else refuses the write, untouched.
// `written` receives the identity of what was written, for the caller's next write.
//
// Where the file system refuses to rename over an existing name, the old file goes to a free name
// first and is removed once the new one stands; where it refuses every rename, the bytes are
// written in place, but only into the file `expected` names (checked on the opened descriptor: a
// regular file of the user's with no other name), or into a file made where nothing stands. The
// temporary stays until the new bytes are on disk, for the store's load to take back after a
// crash. Where it has no modes, a file it shows closed to others, or one in a folder closed to
// others, is private enough.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const FileIdentity* expected = nullptr, FileIdentity* written = nullptr);

// How what stands at a store's path differs from what the store last read or wrote there.
enum class StandingChange {
  none,
  // A regular file of its own place, changed by someone else (a hand edit, a copy put there).
  changed,
  // A link that leads anywhere but to the store's own file.
  link,
  // A folder, FIFO, device or socket.
  notAFile,
};
StandingChange standingChange(const FileIdentity& expected, const FileIdentity& now);
// Why `change` keeps the store from writing over what stands at `path`, for its log.
QString describeStandingChange(StandingChange change, const QString& path, const FileIdentity& now);

// A store's write that finds what stands at its path as its load would: a link or a special file
// put there since is moved aside as it is (the link as the link, nothing behind it touched) and a
// file of the store's own is written in its place; a regular file changed since is kept aside as a
// copy first, or the write is refused with `found` = changed so that the store reads it again.
struct StoreFileWrite {
  // What the store read or last wrote there.
  FileIdentity expected;
  // Names what is moved or kept aside: "<name>.<tag>-<time>.<suffix>", or `asideFolder`/<name>;
  // a changed file's copy takes `changedTag`.
  QString tag = QStringLiteral("damaged");
  QString changedTag = QStringLiteral("changed");
  QDateTime time;
  QString asideFolder;
  // False: "<name>.<suffix>.<tag>-<time>", for a folder that reads files by their suffix.
  bool keepSuffix = true;
  bool keepChangedAside = true;
  // What stands there now goes aside first though it is what the store read (found damaged): as
  // it is (moved) or as a copy, for `asideReason`; left at none once done or nothing stood there.
  enum class Aside { none, copy, move };
  Aside keepAside = Aside::none;
  QString asideReason;
  // The most a copy of a changed file takes.
  qint64 maxCopyBytes = std::numeric_limits<qint64>::max();

  // Results: whether it was written, and what now stands there.
  bool written = false;
  FileIdentity identity;
  // What was found instead of the store's file, where it went and why: for the store's log line.
  StandingChange found = StandingChange::none;
  QString keptAside;
  QString reason;
  QString error;
};
// A write that fails for any reason but a change to be read again is reported as an unwritable
// store.
bool writeStoreFile(const QString& path, const QByteArray& data, StoreFileWrite& write);

// Creates the folder and its missing parents for the owner alone, and closes an existing
// folder of the user's to others: every folder the app keeps its own files in. A folder that
// belongs to someone else is left as it is and refused; one on a file system without modes is
// used when it shows itself closed to others.
bool makePrivateFolder(const QString& path, QString* error = nullptr);

// Closes an existing file or folder of the user's to everyone but its owner; true when it is
// missing or already so. A symbolic link is not followed, and what is not the user's, or a file
// with other names (another file of the user's as well), is left alone (false).
bool restrictToOwner(const QString& path);

// Keeps the file as it is now under `copyPath` as well, for the owner alone: a copy of its bytes,
// at most `maxBytes`, never a second name (through which a later write, or closing the copy to
// others, would reach the file itself). False, with `error`, when no copy could be made.
bool keepCopyOf(const QString& path, const QString& copyPath, QString* error = nullptr,
                qint64 maxBytes = std::numeric_limits<qint64>::max());

// Moves whatever stands at `path` (a file, a folder, a special file, a symbolic link as the link)
// to `to`, closed to others when it is the user's; nothing it points at is touched. Where the disk
// refuses the rename, it still leaves `path`: a link or a FIFO is made again as `to`, a regular
// file's bytes (at most `maxCopyBytes`) are copied there, a socket or device is only removed (said
// in `note`); then its name is removed, only while it is still what was looked at. A second name
// of a file so leaves the file itself as it was. False, with `error`, when it still stands there.
bool moveAsideTo(const QString& path, const QString& to, QString* error = nullptr, QString* note = nullptr,
                 qint64 maxCopyBytes = std::numeric_limits<qint64>::max());

// `moveAsideTo` a free name beside `path` made by `freeCopyPathBeside`. The new path, or nothing
// with `error`.
std::optional<QString> moveAside(const QString& path, const QString& tag, const QDateTime& time,
                                 QString* error = nullptr,
                                 qint64 maxCopyBytes = std::numeric_limits<qint64>::max(), QString* note = nullptr);

// Why a folder the app keeps its files in cannot be used, or nothing when it is the user's own:
// missing, or a folder (or a symbolic link to one) owned by the user that nobody else can write
// to. A group with no member but the user, and no other account's primary group, is nobody else.
std::optional<QString> foreignFolderProblem(const QString& path);

// The name of the user's own private group when it, and nobody else, can write to this folder of
// the user's (a folder made under umask 002): one the app uses after closing it to the owner.
std::optional<QString> ownGroupCanWrite(const QString& path);

// A name for a kept copy of `path` beside it that is not taken yet:
// "<name>.<tag>-<yyyyMMddTHHmmssZ>.<suffix>", with "-2", "-3" … added when needed.
QString freeCopyPathBeside(const QString& path, const QString& tag, const QDateTime& time);

// The whole file, or nothing when it is missing or unreadable.
std::optional<QByteArray> readWholeFile(const QString& path);

// A store file as it was read.
struct StoreFileRead {
  enum class Status { missing, read, unreadable };
  Status status = Status::missing;
  QByteArray bytes;
  // Why it is unreadable, for the debug log.
  QString reason;
  // The path itself is a symbolic link (to a store or to anything else).
  bool isLink = false;
  // What was read, for the store's next write; of what stood there when unreadable.
  FileIdentity identity;
};

// Reads a store file without ever waiting for what is not a file: opened without blocking, its
// type checked on the open descriptor, and only a regular file of at most `maxBytes` read (a
// symbolic link to one of the user's too). A FIFO, a device, a folder, a dangling link, a link to
// a file of another user or a file over the bound is unreadable, unread.
StoreFileRead readStoreFile(const QString& path, qint64 maxBytes);

// A store file opened as `readStoreFile` opens it, but mapped rather than read: for a reader that
// looks closely at only a part of a large file. `bytes` stays valid while the map (or a copy of
// it) lives.
struct StoreFileMap {
  StoreFileRead::Status status = StoreFileRead::Status::missing;
  QByteArrayView bytes;
  QString reason;
  bool isLink = false;
  FileIdentity identity;
  // Holds the mapping, or the bytes read where the file system cannot map.
  std::shared_ptr<const void> keep;
};
StoreFileMap mapStoreFile(const QString& path, qint64 maxBytes);

}  // namespace wendril
