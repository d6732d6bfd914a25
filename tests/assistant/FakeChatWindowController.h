#pragma once

#include <QStringList>

#include "assistant/FennowChatWindowControlling.h"
#include "assistant/TrelloOutcome.h"

namespace wendril::test {

// Records what the coordinator asked of the chat panel.
class FakeChatWindowController final : public FennowChatWindowControlling {
 public:
  void show(FennowChatSession& session) override {
    ++shows;
    shownSession = &session;
  }
  void restore() override { ++restores; }
  void showTrelloOutcome(const TrelloOutcome& outcome) override { outcomes.append(outcome); }

  int shows = 0;
  int restores = 0;
  FennowChatSession* shownSession = nullptr;
  QList<TrelloOutcome> outcomes;
};

}  // namespace wendril::test
