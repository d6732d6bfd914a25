#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "cleanup/LLMMessage.h"
#include "cleanup/LLMTool.h"
#include "cleanup/ProviderEventStream.h"

namespace wendril {

// A language model that answers a conversation as a stream of events.
class LLMProvider {
 public:
  virtual ~LLMProvider() = default;

  // Starts one request at once and returns its events; dropping or cancelling the stream cancels the request.
  virtual std::unique_ptr<ProviderEventStream> stream(const QString& systemPrompt, const QList<LLMMessage>& messages,
                                                      const QList<LLMTool>& tools) const = 0;
};

}  // namespace wendril
