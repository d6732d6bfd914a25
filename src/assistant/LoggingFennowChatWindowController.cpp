/*
 * Writes one log line for each panel action instead of showing anything. The logger may be empty,
 * so each method checks it before the call.
 */
#include "assistant/LoggingFennowChatWindowController.h"

#include "assistant/TrelloOutcome.h"

namespace wendril {

void LoggingFennowChatWindowController::show(FennowChatSession&) {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: shown."));
}

void LoggingFennowChatWindowController::restore() {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: restored."));
}

// Only the outcome's title is logged; the rest of the outcome stays out of the log.
void LoggingFennowChatWindowController::showTrelloOutcome(const TrelloOutcome& outcome) {
  if (debugLogger) debugLogger(DebugLogCategory::model, QStringLiteral("Chat panel: ") + outcome.title() + '.');
}

}  // namespace wendril
