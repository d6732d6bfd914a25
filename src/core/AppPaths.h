#pragma once

#include <QString>

namespace wendril {

// Every file the app keeps lives under one folder: $XDG_DATA_HOME/Wendril
// (~/.local/share/Wendril), or $WENDRIL_DATA_DIR when that is set.
class AppPaths {
 public:
  static QString dataRoot();
  // A path below the data root; `relative` uses "/" separators.
  static QString path(const QString& relative);
};

}  // namespace wendril
