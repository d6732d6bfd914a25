#pragma once

#include <QString>
#include <QTemporaryDir>

namespace wendril::test {

// A FAT file system mounted through FUSE (fusefat) on a fresh folder for as long as it lives: no
// modes, no second names for a file. Needs mkfs.vfat, fusefat and a usable /dev/fuse;
// `unavailableReason()` says which was missing, for the test's skip.
class FatDisk {
 public:
  explicit FatDisk(qint64 bytes);
  ~FatDisk();
  FatDisk(const FatDisk&) = delete;
  FatDisk& operator=(const FatDisk&) = delete;

  bool isMounted() const { return mounted; }
  QString unavailableReason() const { return reason; }
  QString path() const { return work.filePath(QStringLiteral("mount")); }
  QString filePath(const QString& name) const { return path() + QLatin1Char('/') + name; }

 private:
  QTemporaryDir work;
  bool mounted = false;
  QString reason;
};

}  // namespace wendril::test
