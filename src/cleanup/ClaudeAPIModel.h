#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace wendril {

// The cloud models the messages client can ask; the raw value is the model identifier sent to the API.
enum class ClaudeAPIModel { opus, sonnet, haiku };

QString rawValue(ClaudeAPIModel model);
// Nothing for a text that is not exactly one of the raw values.
std::optional<ClaudeAPIModel> claudeAPIModelFromRaw(const QString& raw);
// Every model, in declaration order.
const QList<ClaudeAPIModel>& allClaudeAPIModels();

}  // namespace wendril
