#pragma once

#include "assistant/FennowChatWindowControlling.h"
#include "core/DebugLog.h"

namespace wendril {

// Stands in for the chat panel where the app has none (tests): writes what it would show to the log.
class LoggingFennowChatWindowController final : public FennowChatWindowControlling {
 public:
  explicit LoggingFennowChatWindowController(DebugLogger logger) { debugLogger = std::move(logger); }

  void show(FennowChatSession& session) override;
  void restore() override;
  void showNotice(const QString& message) override;
};

}  // namespace wendril
