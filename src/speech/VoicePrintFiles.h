#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <optional>

#include "platform/Result.h"

namespace wendril::voicePrintFiles {

// Voice prints are biometric data: their folders and files are kept from other users.
inline constexpr const char* errorDomain = "Wendril.VoicePrintStore";
enum ErrorCode { readFailed = 1, decodeFailed = 2, writeFailed = 3, valueNotStorable = 4, listingFailed = 5 };

DomainError error(ErrorCode code, const QString& message);
// A document that holds something other than what the store writes; names the file.
DomainError undecodable(const QString& path, const QString& detail);

// The file's top-level array; nothing when the file does not exist. A file that exists but
// cannot be read or is not a JSON array is an error that names it.
Result<std::optional<QJsonArray>> readArray(const QString& path);

// Writes `data` through a temporary that replaces the file only once every byte is on disk
// (a full disk keeps the old file), creating the folder (and its parents) first. The store's
// folder is made owner-only (0700), the file 0600, also when they existed before with wider
// rights.
Result<void> writePrivately(const QString& path, const QByteArray& data);

}  // namespace wendril::voicePrintFiles
