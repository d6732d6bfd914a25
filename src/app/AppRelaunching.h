#pragma once

namespace wendril {

// Starts a new instance of the application.
class AppRelaunching {
 public:
  virtual ~AppRelaunching() = default;
  // Starts the new instance; false when it could not be started.
  virtual bool relaunch() = 0;
};

}  // namespace wendril
