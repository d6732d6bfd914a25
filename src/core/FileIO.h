#pragma once

#include <QByteArray>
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

// The whole file, or nothing when it is missing or unreadable.
std::optional<QByteArray> readWholeFile(const QString& path);

}  // namespace wendril
