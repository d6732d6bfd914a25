/*
 * Maps each model to the identifier sent in the request body and back again. The reverse lookup
 * compares exact, case-sensitive strings and gives nullopt for anything else.
 */
#include "cleanup/ClaudeAPIModel.h"

namespace wendril {

QString rawValue(ClaudeAPIModel model) {
  switch (model) {
    case ClaudeAPIModel::opus:
      return QStringLiteral("claude-opus-4-7");
    case ClaudeAPIModel::sonnet:
      return QStringLiteral("claude-sonnet-4-6");
    case ClaudeAPIModel::haiku:
      return QStringLiteral("claude-haiku-4-5");
  }
  return {};
}

std::optional<ClaudeAPIModel> claudeAPIModelFromRaw(const QString& raw) {
  // Searches the list below, so a model left out of it cannot be found by its identifier.
  for (const ClaudeAPIModel model : allClaudeAPIModels()) {
    if (rawValue(model) == raw) return model;
  }
  return std::nullopt;
}

const QList<ClaudeAPIModel>& allClaudeAPIModels() {
  static const QList<ClaudeAPIModel> models{ClaudeAPIModel::opus, ClaudeAPIModel::sonnet, ClaudeAPIModel::haiku};
  return models;
}

}  // namespace wendril
