/*
 * Works out the data folder from the environment anew at each call and joins relative paths to it.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace wendril {

QString AppPaths::dataRoot() {
  const QString override = qEnvironmentVariable("WENDRIL_DATA_DIR");
  if (!override.isEmpty()) return QDir::cleanPath(override);
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  // The XDG base directory specification has relative values ignored, so they fall back like an
  // unset one.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir::cleanPath(base + QStringLiteral("/Wendril"));
}

QString AppPaths::path(const QString& relative) { return QDir::cleanPath(dataRoot() + QLatin1Char('/') + relative); }

}  // namespace wendril
