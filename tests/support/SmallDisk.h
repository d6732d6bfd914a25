#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace wendril::test {

// A small file system of its own (a tmpfs) mounted on a fresh folder for as long as it lives,
// so a test can fill it up. Mounting needs root; `unavailableReason()` says why it could not
// be had, for the test's skip.
class SmallDisk {
 public:
  explicit SmallDisk(qint64 bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool isMounted() const { return mounted; }
  QString unavailableReason() const { return reason; }
  QString path() const { return folder.path(); }
  QString filePath(const QString& name) const { return folder.filePath(name); }
  // Writes a filler file until the disk has no room left; false when it never filled.
  bool fill(const QString& name = QStringLiteral(".filler"));
  // Frees what fill() took.
  void unfill(const QString& name = QStringLiteral(".filler"));

 private:
  QTemporaryDir folder;
  bool mounted = false;
  QString reason;
};

}  // namespace wendril::test
