#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "assistant/FennowChatBackendError.h"

namespace wendril {

// The chat service behind the Context Bundler.
class FennowChatBackend {
 public:
  virtual ~FennowChatBackend() = default;

  // Sends one prompt; the reply arrives through `onChunk` on the main thread before the task
  // ends. On failure the error comes back and `onChunk` was not called.
  virtual QCoro::Task<std::optional<FennowChatBackendError>> ask(QString prompt, std::optional<QString> screenContext,
                                                                 std::function<void(const QString&)> onChunk) = 0;
};

}  // namespace wendril
