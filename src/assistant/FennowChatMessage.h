#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace wendril {

// A question put to the user inside the conversation, with two answers. Nothing in the app
// creates one yet; messages that carry one stay out of prompts, exports and clearing.
struct FennowChatAction {
  QString acceptLabel;
  QString declineLabel;
  std::function<void()> onAccept;
  std::function<void()> onDecline;
  bool responded = false;
};

// One turn of the chat assistant's conversation.
struct FennowChatMessage {
  enum class Role { user, assistant };

  QUuid id = QUuid::createUuid();
  Role role = Role::user;
  // An assistant message starts empty and grows by the reply's chunks.
  QString text;
  QDateTime timestamp;
  // On a user message: the screen context it was sent with, kept as given.
  std::optional<QString> screenContext;
  std::optional<FennowChatAction> action;
  // Written by the app itself, not by the chat service (an error, a missing setup): shown and
  // saved with the conversation, never sent back to the service as one of its turns.
  bool isLocal = false;
};

}  // namespace wendril
