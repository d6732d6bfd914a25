#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

namespace wendril::test {

// Points the app's data folder at a fresh temporary folder for as long as it lives, then puts
// back whatever was set before.
class ScopedDataDir {
 public:
  ScopedDataDir() : previous(qgetenv("WENDRIL_DATA_DIR")) { qputenv("WENDRIL_DATA_DIR", folder.path().toUtf8()); }
  ~ScopedDataDir() {
    if (previous.isNull()) {
      qunsetenv("WENDRIL_DATA_DIR");
    } else {
      qputenv("WENDRIL_DATA_DIR", previous);
    }
  }
  ScopedDataDir(const ScopedDataDir&) = delete;
  ScopedDataDir& operator=(const ScopedDataDir&) = delete;

  bool isValid() const { return folder.isValid(); }
  QString path() const { return folder.path(); }
  QString filePath(const QString& name) const { return folder.filePath(name); }

 private:
  QTemporaryDir folder;
  QByteArray previous;
};

}  // namespace wendril::test
