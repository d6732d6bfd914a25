#pragma once

#include <memory>

#include "platform/SpeechToolkitEngine.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// Parakeet v3 and Qwen3-ASR on the speech toolkit in the speech engine host. Qwen3-ASR takes no
// language hint there: the model always decides.
class HostSpeechToolkitEngine final : public SpeechToolkitEngine {
 public:
  explicit HostSpeechToolkitEngine(std::shared_ptr<EngineHostClient> speechHost);

  bool supportsQwen3Asr() const override;
  QFuture<Result<std::shared_ptr<ParakeetModels>>> loadParakeetModels(const ParakeetModelFiles& files,
                                                                      ProgressHandler progress) override;
  QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> createParakeetRecognizer(
      std::shared_ptr<ParakeetModels> models) override;
  QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> loadQwen3Asr(const Qwen3AsrModelFiles& files) override;

  int numThreads;

 private:
  std::shared_ptr<EngineHostClient> speechHost;
};

}  // namespace wendril
