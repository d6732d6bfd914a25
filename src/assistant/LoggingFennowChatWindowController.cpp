#include "assistant/LoggingFennowChatWindowController.h"

namespace wendril {

void LoggingFennowChatWindowController::show(FennowChatSession&) {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: shown."));
}

void LoggingFennowChatWindowController::restore() {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: restored."));
}

void LoggingFennowChatWindowController::showNotice(const QString& message) {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: ") + message);
}

}  // namespace wendril
