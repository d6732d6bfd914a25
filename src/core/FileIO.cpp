#include "core/FileIO.h"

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

std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return data;
}

}  // namespace wendril
