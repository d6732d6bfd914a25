#pragma once

#include <QString>
#include <functional>

namespace wendril {

// The local sign-in server of the calendar service: receives the code of a loopback sign-in.
class LoopbackOAuthServer final {
 public:
  std::function<void(const QString& code)> onCode;
  qint32 serverSocket = -1;
};

}  // namespace wendril
