#pragma once

#include <QList>

#include "cleanup/LLMContentBlock.h"

namespace wendril {

// One turn of a conversation sent to a language-model provider.
struct LLMMessage {
  enum class Role { user, assistant };

  Role role = Role::user;
  QList<LLMContentBlock> content;

  bool operator==(const LLMMessage&) const = default;
};

}  // namespace wendril
