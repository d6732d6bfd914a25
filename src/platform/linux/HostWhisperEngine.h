#pragma once

#include <memory>

#include "platform/WhisperEngine.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// Whisper-family models on the speech toolkit in the speech engine host. Only the language and
// the task of the decoding options reach the engine; it decodes greedily, its own way.
class HostWhisperEngine final : public WhisperEngine {
 public:
  explicit HostWhisperEngine(std::shared_ptr<EngineHostClient> speechHost);

  QFuture<Result<std::shared_ptr<WhisperRecognizer>>> createRecognizer(const WhisperModelFiles& files) override;

  int numThreads;

 private:
  std::shared_ptr<EngineHostClient> speechHost;
};

}  // namespace wendril
