#pragma once

#include <QJsonObject>
#include <QString>

namespace wendril {

// One block of a conversation message: text, a tool call the model made earlier, or the answer to one.
struct LLMContentBlock {
  enum class Case { text, toolUse, toolResult };

  Case kind = Case::text;
  // text: the text; toolResult: the answer's content.
  QString text;
  // toolUse: the call's id; toolResult: the id of the call it answers.
  QString id;
  // toolUse only.
  QString name;
  QJsonObject input;
  // toolResult only.
  bool isError = false;

  static LLMContentBlock makeText(QString text) { return {Case::text, std::move(text), {}, {}, {}, false}; }
  static LLMContentBlock toolUse(QString id, QString name, QJsonObject input) {
    return {Case::toolUse, {}, std::move(id), std::move(name), std::move(input), false};
  }
  static LLMContentBlock toolResult(QString toolUseId, QString content, bool isError) {
    return {Case::toolResult, std::move(content), std::move(toolUseId), {}, {}, isError};
  }

  bool operator==(const LLMContentBlock&) const = default;
};

}  // namespace wendril
