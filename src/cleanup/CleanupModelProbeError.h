#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// Thrown by a generation when the requested model is not loaded.
class CleanupModelProbeError : public std::exception {
 public:
  static CleanupModelProbeError modelUnavailable(LocalCleanupModelKind kind) { return CleanupModelProbeError(kind); }

  LocalCleanupModelKind kind() const { return modelKind; }
  // "Cleanup model <kind> is not loaded."
  QString description() const { return QStringLiteral("Cleanup model %1 is not loaded.").arg(rawValue(modelKind)); }
  const char* what() const noexcept override { return message.constData(); }

  bool operator==(const CleanupModelProbeError& other) const { return modelKind == other.modelKind; }

 private:
  explicit CleanupModelProbeError(LocalCleanupModelKind kind) : modelKind(kind), message(description().toUtf8()) {}

  LocalCleanupModelKind modelKind;
  QByteArray message;
};

}  // namespace wendril
