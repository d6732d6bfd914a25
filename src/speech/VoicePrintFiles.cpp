#include "speech/VoicePrintFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace wendril::voicePrintFiles {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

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
  const QString parent = QFileInfo(folder).absolutePath();
  // The parents are ordinary folders; only the store's own folder is closed to others.
  if (!QDir().mkpath(parent) || (!QFileInfo(folder).isDir() && !QDir().mkdir(folder, ownerOnlyFolder)) ||
      !QFile::setPermissions(folder, ownerOnlyFolder)) {
    return error(writeFailed,
                 QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder)));
  }
  QSaveFile file(path);
  const auto failed = [&path](const QString& reason) {
    return error(writeFailed,
                 QStringLiteral("The file %1 could not be written: %2").arg(QDir::toNativeSeparators(path), reason));
  };
  if (!file.open(QIODevice::WriteOnly)) return failed(file.errorString());
  // Before anything is written: the temporary, and so the file it becomes, is never readable by others.
  if (!file.setPermissions(ownerOnlyFile)) {
    file.cancelWriting();
    return failed(QStringLiteral("its access rights could not be set"));
  }
  if (file.write(data) != data.size()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    return failed(reason);
  }
  if (!file.commit()) return failed(file.errorString());
  return {};
}

}  // namespace wendril::voicePrintFiles
