#pragma once

#include <QString>
#include <functional>

#include "app/AppRelaunching.h"

namespace wendril {

// Starts the app's own executable again, as a separate process with no arguments.
class AppRelauncher final : public AppRelaunching {
 public:
  // Starts the program at the path; false when it could not be started.
  using Opener = std::function<bool(const QString& executablePath)>;

  // Absent values: this process's executable, and a detached start with no shell.
  explicit AppRelauncher(QString executablePath = {}, Opener openApplication = {});

  bool relaunch() override;

  QString executablePath;
  Opener openApplication;
};

}  // namespace wendril
