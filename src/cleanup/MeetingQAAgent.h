#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "cleanup/AgentBackend.h"
#include "cleanup/LLMProvider.h"
#include "cleanup/LLMTool.h"

namespace wendril {

// The configuration of a meeting question-answering agent that answers with a language model and tools.
class MeetingQAAgent final {
 public:
  // Runs one tool call; may throw.
  using ToolHandler = std::function<QCoro::Task<QString>(QJsonObject input)>;

  std::shared_ptr<LLMProvider> provider;
  AgentBackend backend;
  QString systemPrompt;
  QHash<QString, ToolHandler> toolHandlers;
  QList<LLMTool> toolDefinitions;
  std::function<QString(const QString& toolName, const QJsonObject& input)> summarizeInput;
  std::function<QString(const QString& toolName, const QString& output, bool isError)> summarizeOutput;
  int maxIterations = 0;
};

}  // namespace wendril
