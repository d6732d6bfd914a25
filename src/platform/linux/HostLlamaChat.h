#pragma once

#include "platform/LlamaChat.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// llama.cpp in the language model's own engine host, so that a speech model that brings its
// host down leaves the cleanup model running. Main thread only.
//
// A host that dies or hangs fails the calls sent to it; a loaded model then survives it: its
// next call starts a new host and loads the same file again first. What the old context held
// is gone, so evaluating or generating fails until the context is cleared (it never continues
// silently from an empty context). Releasing the backend stops the host.
class HostLlamaChat final : public LlamaChat {
 public:
  HostLlamaChat();

  QFuture<Result<std::shared_ptr<LlamaChatModel>>> load(const LlamaModelOptions& options) override;
  QFuture<Result<void>> releaseBackend() override;

  // The host the models run in (timeouts, log, the process).
  EngineHostClient& engineHost() { return host; }
  // Threads llama.cpp evaluates with; 0 leaves it to llama.cpp.
  int threads = 0;

 private:
  EngineHostClient host;
};

}  // namespace wendril
