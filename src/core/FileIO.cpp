#include "core/FileIO.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace wendril {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates what is missing of `path`, each new folder for the owner alone; existing folders
// keep their modes.
bool makeMissingFolders(const QString& path) {
  QStringList missing;
  QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (!QFileInfo(folder).exists()) {
    missing.prepend(folder);
    const QString up = QFileInfo(folder).absolutePath();
    if (up == folder) break;
    folder = up;
  }
  for (const QString& create : missing) {
    // Another writer may have made it in the meantime.
    if (!QDir().mkdir(create, ownerOnlyFolder) && !QFileInfo(create).isDir()) return false;
  }
  return QFileInfo(path).isDir();
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!makeMissingFolders(folder)) {
    if (error) *error = QStringLiteral("Could not create the folder %1.").arg(folder);
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  const auto fail = [&file, error](const QString& reason) {
    if (error) *error = reason;
    file.cancelWriting();
    return false;
  };
  // Before any byte is written: the temporary, and so the file it becomes, is never readable
  // by others.
  if (!file.setPermissions(ownerOnlyFile)) return fail(QStringLiteral("Could not make the file private."));
  if (file.write(data) != data.size()) return fail(file.errorString());
  // A buffered write that fails at the end (no space left) is otherwise still renamed over
  // the old file by commit(), which then reports success.
  if (!file.flush()) return fail(file.errorString());
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool makePrivateFolder(const QString& path, QString* error) {
  if (!makeMissingFolders(path) || !QFile::setPermissions(path, ownerOnlyFolder)) {
    if (error) *error = QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(path));
    return false;
  }
  return true;
}

bool restrictToOwner(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return true;
  const QFileDevice::Permissions wanted = info.isDir() ? ownerOnlyFolder : ownerOnlyFile;
  constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  if (!(info.permissions() & others)) return true;
  return QFile::setPermissions(path, (info.permissions() & ~others) | wanted);
}

bool keepCopyOf(const QString& path, const QString& copyPath, QString* error) {
  const QByteArray from = QFile::encodeName(path);
  const QByteArray to = QFile::encodeName(copyPath);
  if (::link(from.constData(), to.constData()) != 0) {
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes) {
      if (error) *error = QStringLiteral("%1 could not be read.").arg(QDir::toNativeSeparators(path));
      return false;
    }
    if (!writeFileAtomically(copyPath, *bytes, error)) return false;
  }
  // A link shares the file's access rights: the file is closed to others as well.
  restrictToOwner(copyPath);
  return true;
}

QString freeCopyPathBeside(const QString& path, const QString& tag, const QDateTime& time) {
  const QFileInfo info(path);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  const QString stem = info.dir().filePath(info.completeBaseName() + QLatin1Char('.') + tag + QLatin1Char('-') +
                                           time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
  QString candidate = stem + suffix;
  for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = stem + QLatin1Char('-') + QString::number(n) + suffix;
  }
  return candidate;
}

std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return data;
}

}  // namespace wendril
