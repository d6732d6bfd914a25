#include "support/SmallDisk.h"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace wendril::test {

SmallDisk::SmallDisk(qint64 bytes) {
  if (!folder.isValid()) {
    reason = QStringLiteral("no temporary folder");
    return;
  }
  if (geteuid() != 0) {
    reason = QStringLiteral("mounting a small tmpfs needs root");
    return;
  }
  const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
  if (::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
    reason = QStringLiteral("mounting a tmpfs failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return;
  }
  mounted = true;
}

SmallDisk::~SmallDisk() {
  if (mounted) ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
}

bool SmallDisk::fill(const QString& name) {
  QFile filler(filePath(name));
  if (!filler.open(QIODevice::Append | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'f');
  for (int i = 0; i < 1 << 20; ++i) {
    if (filler.write(block) != block.size()) break;
  }
  // Down to the last bytes: a small write must fail too.
  const QByteArray one(1, 'f');
  while (filler.write(one) == 1) {
  }
  return true;
}

void SmallDisk::unfill(const QString& name) { QFile::remove(filePath(name)); }

}  // namespace wendril::test
