/*
 * Reads and writes the JSON list files of the voice print stores, reporting failures as errors
 * under one shared domain. readArray() first restores what an interrupted write left behind, then
 * reads under a size limit and checks the content; writePrivately() prepares the folder and then
 * replaces the file atomically.
 */
#include "speech/VoicePrintFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdio>

#include "core/FileIO.h"
#include "core/LeftoverTakeBack.h"
#include "core/StoreReadLimits.h"

namespace wendril::voicePrintFiles {

DomainError error(ErrorCode code, const QString& message) { return {QString::fromLatin1(errorDomain), code, message}; }

DomainError undecodable(const QString& path, const QString& detail) {
  return error(decodeFailed,
               QStringLiteral("The file %1 could not be decoded: %2").arg(QDir::toNativeSeparators(path), detail));
}

Result<std::optional<QJsonArray>> readArray(const QString& path) {
  // A write cut short by a crash leaves the prints beside the file. These stores keep no log of
  // their own: what was done is said on stderr.
  const QStringList notes = takeBackAtLoad(
      path, QStringLiteral("The voice print file %1").arg(QDir::toNativeSeparators(path)), storeReadLimits::voicePrints,
      [](const QByteArray& bytes) {
        // Candidate bytes pass by the same two rules the file itself must meet below: no parse
        // error and an array at the top.
        QJsonParseError error{};
        return QJsonDocument::fromJson(bytes, &error).isArray() && error.error == QJsonParseError::NoError;
      },
      QDateTime::currentDateTimeUtc());
  for (const QString& note : notes) std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(note));
  // Comes after the take-back, so that a file it restored is found here and not reported as
  // missing.
  const StoreFileRead file = readStoreFile(path, storeReadLimits::voicePrints);
  if (file.status == StoreFileRead::Status::missing) return std::optional<QJsonArray>();
  if (file.status == StoreFileRead::Status::unreadable) {
    return error(readFailed,
                 QStringLiteral("The file %1 could not be read: %2").arg(QDir::toNativeSeparators(path), file.reason));
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &parseError);
  // Checked before isArray(): a failed parse also yields a document that is no array, and the
  // parser's own reason would be lost.
  if (parseError.error != QJsonParseError::NoError) return undecodable(path, parseError.errorString());
  if (!document.isArray()) return undecodable(path, QStringLiteral("it does not hold a list"));
  return std::optional<QJsonArray>(document.array());
}

Result<void> writePrivately(const QString& path, const QByteArray& data) {
  const QString folder = QFileInfo(path).absolutePath();
  QString reason;
  // The folder's rights are settled before any data is written into it.
  if (!makePrivateFolder(folder, &reason)) return error(writeFailed, reason);
  if (!writeFileAtomically(path, data, &reason)) {
    return error(writeFailed,
                 QStringLiteral("The file %1 could not be written: %2").arg(QDir::toNativeSeparators(path), reason));
  }
  return {};
}

}  // namespace wendril::voicePrintFiles
