#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace wendril {

// Writes the whole file through a temporary that replaces it, creating missing parent
// folders for the owner alone. The file is readable by its owner only, also when an older
// copy was not. On any failure (a full disk among them) the previous file is untouched and
// `error` says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Creates the folder and its missing parents for the owner alone, and closes an existing
// folder to others: every folder the app keeps its own files in.
bool makePrivateFolder(const QString& path, QString* error = nullptr);

// Closes an existing file to everyone but its owner; true when it is missing or already so.
bool restrictToOwner(const QString& path);

// Keeps the file as it is now under `copyPath` as well, for the owner alone: a second link to it
// where the file system allows (no room needed; later atomic writes replace the file, not the
// copy), else a checked copy. False, with `error`, when no copy could be made.
bool keepCopyOf(const QString& path, const QString& copyPath, QString* error = nullptr);

// A name for a kept copy of `path` beside it that is not taken yet:
// "<name>.<tag>-<yyyyMMddTHHmmssZ>.<suffix>", with "-2", "-3" … added when needed.
QString freeCopyPathBeside(const QString& path, const QString& tag, const QDateTime& time);

// The whole file, or nothing when it is missing or unreadable.
std::optional<QByteArray> readWholeFile(const QString& path);

}  // namespace wendril
