#pragma once

#include <QJsonObject>
#include <QString>

namespace wendril {

// A tool the model may call; `inputSchema` is a JSON Schema object sent unchanged.
struct LLMTool {
  QString name;
  QString description;
  QJsonObject inputSchema;

  bool operator==(const LLMTool&) const = default;
};

}  // namespace wendril
