#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/DebugLog.h"

namespace wendril {

class FennowChatSession;
struct TrelloOutcome;

// The floating chat panel as the coordinator drives it.
class FennowChatWindowControlling {
 public:
  virtual ~FennowChatWindowControlling() = default;

  // Whether the panel may offer the Trello action; asked on the main thread.
  std::function<bool()> isTrelloConfigured = [] { return false; };
  // Turns a spoken command (and an optional description) into a card; absent until start-up.
  std::function<void(const QString& command, const std::optional<QString>& description)> onSendToTrello;
  // Where the panel's own lines go; the coordinator installs it when absent. Never given the
  // user's words.
  DebugLogger debugLogger;

  // Creates the panel for the session the first time, else brings it forward.
  virtual void show(FennowChatSession& session) = 0;
  // Fades a minimised panel back in and makes it key; brings a visible one forward.
  virtual void restore() = 0;
  // Tells the user how a Trello hand-off ended (a card created, no list found, an error).
  virtual void showTrelloOutcome(const TrelloOutcome& outcome) = 0;
};

}  // namespace wendril
