/*
 * Checks what a FUSE mount needs before a disk tries it, and takes the mount down at the end. The
 * destructor's body runs before `work` is destroyed, so the unmount comes before the temporary
 * folder is removed.
 */
#include "support/FuseDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace wendril::test {

FuseDisk::FuseDisk() = default;

bool FuseDisk::canMount() {
  if (!work.isValid() || !QDir().mkpath(path())) {
    reason = QStringLiteral("no temporary folder");
    return false;
  }
  if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
    reason = QStringLiteral("FUSE is not usable here: no /dev/fuse");
    return false;
  }
  return true;
}

FuseDisk::~FuseDisk() {
  if (!mounted) return;
  // A tool that is missing or fails just leads to the next one.
  for (const QString& tool : {QStringLiteral("fusermount"), QStringLiteral("fusermount3"), QStringLiteral("umount")}) {
    QProcess unmount;
    unmount.start(tool, {tool == QStringLiteral("umount") ? QStringLiteral("-l") : QStringLiteral("-u"), path()});
    if (unmount.waitForFinished(30000) && unmount.exitStatus() == QProcess::NormalExit && unmount.exitCode() == 0) {
      return;
    }
  }
}

}  // namespace wendril::test
