#include "support/NoRenameDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace wendril::test {

namespace {

// The Debian interpreter, where python3-fusepy is.
const QString python = QStringLiteral("/usr/bin/python3");

}  // namespace

NoRenameDisk::NoRenameDisk() {
  if (!work.isValid() || !QDir().mkpath(work.filePath(QStringLiteral("root"))) || !QDir().mkpath(path())) {
    reason = QStringLiteral("no temporary folder");
    return;
  }
  if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
    reason = QStringLiteral("FUSE is not usable here: no /dev/fuse");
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
  mount.start(python, {QStringLiteral(NO_RENAME_FS_SCRIPT), work.filePath(QStringLiteral("root")), path()});
  if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
    reason = QStringLiteral("FUSE is not usable here: %1").arg(QString::fromLocal8Bit(mount.readAll()).trimmed());
    return;
  }
  mounted = true;
}

NoRenameDisk::~NoRenameDisk() {
  if (!mounted) return;
  for (const QString& tool : {QStringLiteral("fusermount"), QStringLiteral("fusermount3"), QStringLiteral("umount")}) {
    QProcess unmount;
    unmount.start(tool, {tool == QStringLiteral("umount") ? QStringLiteral("-l") : QStringLiteral("-u"), path()});
    if (unmount.waitForFinished(30000) && unmount.exitStatus() == QProcess::NormalExit && unmount.exitCode() == 0) {
      return;
    }
  }
}

}  // namespace wendril::test
