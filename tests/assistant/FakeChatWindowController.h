#pragma once

#include <QStringList>

#include "assistant/FennowChatWindowControlling.h"

namespace wendril::test {

// Records what the coordinator asked of the chat panel.
class FakeChatWindowController final : public FennowChatWindowControlling {
 public:
  void show(FennowChatSession& session) override {
    ++shows;
    shownSession = &session;
  }
  void restore() override { ++restores; }
  void showNotice(const QString& message) override { notices.append(message); }

  int shows = 0;
  int restores = 0;
  FennowChatSession* shownSession = nullptr;
  QStringList notices;
};

}  // namespace wendril::test
