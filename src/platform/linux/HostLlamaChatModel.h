#pragma once

#include <QMetaObject>
#include <QPointer>
#include <deque>
#include <functional>

#include "platform/LlamaChat.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// A GGUF model loaded in a language-model engine host (see HostLlamaChat). Create it with
// std::make_shared: calls in flight hold a reference of their own.
class HostLlamaChatModel final : public LlamaChatModel, public std::enable_shared_from_this<HostLlamaChatModel> {
 public:
  HostLlamaChatModel(EngineHostClient* host, LlmLoadOptions loadOptions, LlmSampler sampler, EngineHandle loaded);
  ~HostLlamaChatModel() override;

  QFuture<Result<QString>> applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                             LlamaThinkingMode thinkingMode) override;
  QFuture<Result<QList<int>>> tokenize(const QString& text) override;
  QFuture<Result<void>> clearContext() override;
  QFuture<Result<void>> evaluate(const QString& text) override;
  QFuture<Result<QString>> generate(const QString& text, std::shared_ptr<CancellationToken> cancellation) override;
  QFuture<Result<void>> unload() override;

  // Errors of this engine: the code is an EngineErrorCode.
  static inline const QString errorDomain = QStringLiteral("Wendril.EngineHost");
  static DomainError domainError(const EngineError& error);

 private:
  struct Waiting {
    std::function<void(const EngineHandle&)> start;
    std::function<void(const DomainError&)> fail;
  };

  // Runs `operation` with the model's handle, after loading the model again when its host
  // stopped since; in call order either way.
  template <typename T>
  QFuture<Result<T>> whenLoaded(std::function<QFuture<Result<T>>(const EngineHandle&)> operation);
  void reload();
  void reloaded(const EngineResult<LlmModelInfo>& result);
  std::optional<DomainError> contextProblem() const;

  QPointer<EngineHostClient> host;
  const LlmLoadOptions loadOptions;
  const LlmSampler sampler;
  EngineHandle handle;
  QMetaObject::Connection hostStoppedConnection;
  std::deque<Waiting> waiting;
  bool reloading = false;
  bool unloaded = false;
  // Something was evaluated since the context was last cleared...
  bool contextUsed = false;
  // ...and a host that stopped took it away.
  bool contextLost = false;
};

}  // namespace wendril
