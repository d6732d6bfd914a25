#pragma once

#include <QString>
#include <QTemporaryDir>

namespace wendril::test {

// A pass-through FUSE file system (python3-fusepy) over a fresh folder that refuses every rename,
// mounted for as long as it lives; hard links, modes and the rest go through. Needs /dev/fuse and
// the right to mount; `unavailableReason()` says what was missing, for the test's skip.
class NoRenameDisk {
 public:
  NoRenameDisk();
  ~NoRenameDisk();
  NoRenameDisk(const NoRenameDisk&) = delete;
  NoRenameDisk& operator=(const NoRenameDisk&) = delete;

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
