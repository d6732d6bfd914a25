#include "platform/linux/HostLlamaChat.h"

#include "platform/linux/HostLlamaChatModel.h"

namespace wendril {

HostLlamaChat::HostLlamaChat() : host(QStringLiteral("language model")) {
  // llama.cpp maps a model rather than reading it, so a load that takes a minute has stopped:
  // the host is replaced, not waited for as long as a speech model load may take.
  host.timeouts.load = std::chrono::seconds(60);
}

QFuture<Result<std::shared_ptr<LlamaChatModel>>> HostLlamaChat::load(const LlamaModelOptions& options) {
  using Loaded = Result<std::shared_ptr<LlamaChatModel>>;
  LlmLoadOptions loadOptions;
  loadOptions.modelPath = options.modelPath;
  loadOptions.contextSize = options.contextSize;
  loadOptions.threads = threads;
  LlmSampler sampler;
  sampler.seed = options.sampler.seed;
  sampler.topK = options.sampler.topK;
  sampler.topP = options.sampler.topP;
  sampler.temperature = options.sampler.temperature;
  sampler.repeatPenalty = options.sampler.repeatPenalty;
  sampler.repeatLastTokens = options.sampler.repeatLastTokens;
  EngineHostClient* client = &host;
  return host.loadLanguageModel(loadOptions)
      .then(QtFuture::Launch::Sync, [client, loadOptions, sampler](QFuture<EngineResult<LlmModelInfo>> done) -> Loaded {
        if (done.resultCount() == 0) {
          return Loaded(HostLlamaChatModel::domainError(
              {EngineErrorCode::internal, QStringLiteral("The engine host gave no answer.")}));
        }
        const EngineResult<LlmModelInfo> result = done.result();
        if (!result.ok()) return Loaded(HostLlamaChatModel::domainError(result.error()));
        if (!result.value().hasChatTemplate) {
          // Every use of the model renders its chat template: without one it could never answer.
          client->unload(result.value().handle);
          return Loaded(HostLlamaChatModel::domainError(
              {EngineErrorCode::noChatTemplate,
               QStringLiteral("The model %1 has no chat template, so it cannot be used for cleanup.")
                   .arg(loadOptions.modelPath),
               loadOptions.modelPath}));
        }
        return Loaded(std::shared_ptr<LlamaChatModel>(
            std::make_shared<HostLlamaChatModel>(client, loadOptions, sampler, result.value().handle)));
      });
}

QFuture<Result<void>> HostLlamaChat::releaseBackend() {
  host.stop();
  return QtFuture::makeReadyFuture(Result<void>());
}

}  // namespace wendril
