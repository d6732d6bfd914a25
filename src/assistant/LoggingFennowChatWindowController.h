#pragma once

#include "assistant/FennowChatWindowControlling.h"
#include "core/DebugLog.h"

namespace wendril {

// Stands in for the chat panel where the app has none (tests): writes what it would do to the
// log, without the user's words.
class LoggingFennowChatWindowController final : public FennowChatWindowControlling {
 public:
  explicit LoggingFennowChatWindowController(DebugLogger logger) { debugLogger = std::move(logger); }

  void show(FennowChatSession& session) override;
  void restore() override;
  void showTrelloOutcome(const TrelloOutcome& outcome) override;
};

}  // namespace wendril
