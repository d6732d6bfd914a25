#include "speech/VoicePrintFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include "core/FileIO.h"

namespace wendril::voicePrintFiles {

DomainError error(ErrorCode code, const QString& message) { return {QString::fromLatin1(errorDomain), code, message}; }

DomainError undecodable(const QString& path, const QString& detail) {
  return error(decodeFailed,
               QStringLiteral("The file %1 could not be decoded: %2").arg(QDir::toNativeSeparators(path), detail));
}

Result<std::optional<QJsonArray>> readArray(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return std::optional<QJsonArray>();
  QFile file(path);
  if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
    const QString reason = info.isDir() ? QStringLiteral("it is a folder") : file.errorString();
    return error(readFailed,
                 QStringLiteral("The file %1 could not be read: %2").arg(QDir::toNativeSeparators(path), reason));
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    return error(
        readFailed,
        QStringLiteral("The file %1 could not be read: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError) return undecodable(path, parseError.errorString());
  if (!document.isArray()) return undecodable(path, QStringLiteral("it does not hold a list"));
  return std::optional<QJsonArray>(document.array());
}

Result<void> writePrivately(const QString& path, const QByteArray& data) {
  const QString folder = QFileInfo(path).absolutePath();
  QString reason;
  if (!makePrivateFolder(folder, &reason)) return error(writeFailed, reason);
  if (!writeFileAtomically(path, data, &reason)) {
    return error(writeFailed,
                 QStringLiteral("The file %1 could not be written: %2").arg(QDir::toNativeSeparators(path), reason));
  }
  return {};
}

}  // namespace wendril::voicePrintFiles
