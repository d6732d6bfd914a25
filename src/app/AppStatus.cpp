#include "app/AppStatus.h"

namespace wendril {

QString rawValue(AppStatus status) {
  switch (status) {
    case AppStatus::ready:
      return QStringLiteral("Ready");
    case AppStatus::loading:
      return QStringLiteral("Loading model...");
    case AppStatus::recording:
      return QStringLiteral("Recording...");
    case AppStatus::transcribing:
      return QStringLiteral("Transcribing...");
    case AppStatus::cleaningUp:
      return QStringLiteral("Cleaning up...");
    case AppStatus::error:
      return QStringLiteral("Error");
  }
  return {};
}

}  // namespace wendril
