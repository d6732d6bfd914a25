#pragma once

#include <QString>

namespace wendril {

// The state of a parser for tool calls that a local model writes into its text output.
class QwenToolCallParser final {
 public:
  enum class State { text, openTag, toolCall, closeTag, thinkBlock, thinkCloseTag };

  State state = State::text;
  QString pendingTag;
  QString jsonBuffer;
};

}  // namespace wendril
