#pragma once

#include <QString>

namespace wendril {

// Starting the app when the user logs in.
class LoginItems {
 public:
  virtual ~LoginItems() = default;

  // Registers the app to start at login; false with `error` set when it could not.
  virtual bool registerMainApp(QString* error = nullptr) = 0;
  // Stops the app from starting at login; false with `error` set when it could not.
  virtual bool unregisterMainApp(QString* error = nullptr) = 0;
  // Whether the app starts at login now, read afresh.
  virtual bool isMainAppRegistered() = 0;
};

}  // namespace wendril
