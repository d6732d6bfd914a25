#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace wendril {

// Writes the whole file through a temporary that replaces it, creating missing parent
// folders. On failure the previous file is untouched and `error` says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The whole file, or nothing when it is missing or unreadable.
std::optional<QByteArray> readWholeFile(const QString& path);

}  // namespace wendril
