#pragma once

#include <QString>

namespace wendril {

// Why the model stopped; any reason the client does not know keeps its raw text.
struct StopReason {
  enum class Case { endTurn, toolUse, maxTokens, other };

  Case kind = Case::endTurn;
  // The raw reason, only for `other`.
  QString otherText;

  static StopReason endTurn() { return {Case::endTurn, {}}; }
  static StopReason toolUse() { return {Case::toolUse, {}}; }
  static StopReason maxTokens() { return {Case::maxTokens, {}}; }
  static StopReason other(QString text) { return {Case::other, std::move(text)}; }

  bool operator==(const StopReason& rhs) const {
    return kind == rhs.kind && (kind != Case::other || otherText == rhs.otherText);
  }
};

}  // namespace wendril
