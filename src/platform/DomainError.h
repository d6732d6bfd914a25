#pragma once

#include <QString>
#include <memory>

namespace wendril {

// A failure: a domain, a code within it and a message fit for the user, optionally caused by
// another failure. Every call into an engine or onto the network can end in one.
struct DomainError {
  // Network failures use the URL-loading codes, so callers can tell a time-out apart.
  static constexpr const char* networkDomain = "Wendril.Network";
  static constexpr int timedOutCode = -1001;
  static constexpr int cancelledCode = -999;

  QString domain;
  int code = 0;
  QString message;
  std::shared_ptr<const DomainError> underlying;

  DomainError() = default;
  DomainError(QString domain, int code, QString message, std::shared_ptr<const DomainError> underlying = {})
      : domain(std::move(domain)), code(code), message(std::move(message)), underlying(std::move(underlying)) {}

  static DomainError timedOut() {
    return {QString::fromLatin1(networkDomain), timedOutCode, QStringLiteral("The request timed out.")};
  }
  static DomainError cancelled() {
    return {QString::fromLatin1(networkDomain), cancelledCode, QStringLiteral("The download was cancelled.")};
  }
  bool isNetwork(int networkCode) const { return domain == QLatin1String(networkDomain) && code == networkCode; }
};

}  // namespace wendril
