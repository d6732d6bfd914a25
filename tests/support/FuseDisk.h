#pragma once

#include <QString>
#include <QTemporaryDir>

namespace wendril::test {

// A file system mounted through FUSE on a fresh folder for as long as it lives. Needs a usable
// /dev/fuse and the right to mount; `unavailableReason()` says what was missing, for the test's
// skip. Each kind of disk mounts itself in its own constructor.
class FuseDisk {
 public:
  ~FuseDisk();
  FuseDisk(const FuseDisk&) = delete;
  FuseDisk& operator=(const FuseDisk&) = delete;

  bool isMounted() const { return mounted; }
  QString unavailableReason() const { return reason; }
  QString path() const { return work.filePath(QStringLiteral("mount")); }
  QString filePath(const QString& name) const { return path() + QLatin1Char('/') + name; }

 protected:
  FuseDisk();
  // Whether the disk can be mounted at all; sets the reason when not.
  bool canMount();

  QTemporaryDir work;
  bool mounted = false;
  QString reason;
};

}  // namespace wendril::test
