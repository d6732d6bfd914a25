#pragma once

#include <QJsonObject>
#include <QUrl>
#include <chrono>

#include "cleanup/ClaudeAPIModel.h"
#include "cleanup/LLMProvider.h"
#include "core/DebugLog.h"

namespace wendril {

// The Anthropic Messages API in its streaming form: one POST per call, its server-sent events turned
// into provider events. Must be used on a thread with a Qt event loop.
struct AnthropicProvider final : public LLMProvider {
  static constexpr const char* defaultEndpoint = "https://api.anthropic.com/v1/messages";
  static constexpr int maxTokens = 4096;

  ClaudeAPIModel model = ClaudeAPIModel::sonnet;
  QString apiKey;
  // Where requests go; tests point it at a local server.
  QUrl endpoint{QString::fromLatin1(defaultEndpoint)};
  std::chrono::milliseconds requestTimeout{600000};
  // An error response's body is kept up to this size; the rest is dropped unread.
  qsizetype maxErrorBodyBytes = 64 * 1024;
  // Request outcomes, never the key or any content.
  DebugLogger debugLogger;

  std::unique_ptr<ProviderEventStream> stream(const QString& systemPrompt, const QList<LLMMessage>& messages,
                                              const QList<LLMTool>& tools) const override;

  static QJsonObject requestBody(ClaudeAPIModel model, const QString& systemPrompt, const QList<LLMMessage>& messages,
                                 const QList<LLMTool>& tools);
};

}  // namespace wendril
