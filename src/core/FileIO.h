#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <limits>
#include <memory>
#include <optional>

namespace wendril {

// Writes the whole file through a temporary that replaces it, creating missing parent
// folders for the owner alone. The file is readable by its owner only, also when an older
// copy was not. On any failure (a full disk among them) the previous file is untouched and
// `error` says why. A symbolic link is written through (its target replaced, the link kept) only
// when it leads to a regular file of the user's; a link to anything else is refused.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Creates the folder and its missing parents for the owner alone, and closes an existing
// folder of the user's to others: every folder the app keeps its own files in. A folder that
// belongs to someone else is left as it is and refused.
bool makePrivateFolder(const QString& path, QString* error = nullptr);

// Closes an existing file or folder of the user's to everyone but its owner; true when it is
// missing or already so. A symbolic link is not followed, and what is not the user's is left
// alone (false).
bool restrictToOwner(const QString& path);

// Keeps the file as it is now under `copyPath` as well, for the owner alone. A file of the
// user's gets a second link where the file system allows (no room needed; later atomic writes
// replace the file, not the copy); anything else, a symbolic link among them, is copied byte for
// byte, at most `maxBytes`. False, with `error`, when no copy could be made.
bool keepCopyOf(const QString& path, const QString& copyPath, QString* error = nullptr,
                qint64 maxBytes = std::numeric_limits<qint64>::max());

// Moves whatever stands at `path` (a file, a folder, a special file, a symbolic link as the link)
// to a free name beside it made by `freeCopyPathBeside`, closed to others when it is the user's;
// nothing it points at is touched. The new path, or nothing with `error`.
std::optional<QString> moveAside(const QString& path, const QString& tag, const QDateTime& time,
                                 QString* error = nullptr);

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
  // Holds the mapping, or the bytes read where the file system cannot map.
  std::shared_ptr<const void> keep;
};
StoreFileMap mapStoreFile(const QString& path, qint64 maxBytes);

}  // namespace wendril
