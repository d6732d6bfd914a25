/*
 * Settles the path and the opener at construction, so that a relaunch only hands one to the other.
 */
#include "app/AppRelauncher.h"

#include <QCoreApplication>
#include <QProcess>

namespace wendril {

// An empty path needs a living QCoreApplication here, since applicationFilePath() depends on it.
AppRelauncher::AppRelauncher(QString executablePath, Opener openApplication)
    : executablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executablePath)),
      openApplication(openApplication ? std::move(openApplication) : Opener([](const QString& path) {
        return QProcess::startDetached(path, QStringList());
      })) {}

bool AppRelauncher::relaunch() { return openApplication(executablePath); }

}  // namespace wendril
