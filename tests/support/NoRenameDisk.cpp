#include "support/NoRenameDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace wendril::test {

namespace {

// The Debian interpreter, where python3-fusepy is.
const QString python = QStringLiteral("/usr/bin/python3");

}  // namespace

NoRenameDisk::NoRenameDisk() : NoRenameDisk(QStringList()) {}

NoRenameDisk::NoRenameDisk(const QStringList& options) {
  if (!canMount()) return;
  if (!QDir().mkpath(work.filePath(QStringLiteral("root")))) {
    reason = QStringLiteral("no temporary folder");
    return;
  }
  QProcess check;
  check.start(python, {QStringLiteral("-c"), QStringLiteral("import fusepy")});
  if (!check.waitForFinished(30000) || check.exitCode() != 0) {
    reason = QStringLiteral("python3-fusepy is not installed");
    return;
  }
  // Returns once the file system is mounted; it goes on in the background.
  QProcess mount;
  mount.setProcessChannelMode(QProcess::MergedChannels);
  mount.start(python,
              QStringList{QStringLiteral(NO_RENAME_FS_SCRIPT), work.filePath(QStringLiteral("root")), path()} + options);
  if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
    reason = QStringLiteral("FUSE is not usable here: %1").arg(QString::fromLocal8Bit(mount.readAll()).trimmed());
    return;
  }
  mounted = true;
}

}  // namespace wendril::test
