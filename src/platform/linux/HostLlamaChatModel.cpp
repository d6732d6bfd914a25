/*
 * Runs a language model's calls against an engine host and brings the model back when that host
 * has stopped. Each operation passes through whenLoaded, which sends it at once if the handle is
 * valid, or queues it and reloads the model; reloaded then starts the queued calls in order or
 * fails them all. Two flags track whether the context held anything when the host stopped, and
 * evaluating or generating is refused until clearContext resets them. Calls in flight share
 * ownership of the model, so it is destroyed only after they are done.
 */
#include "platform/linux/HostLlamaChatModel.h"

#include <QJsonObject>
#include <QPromise>

#include "platform/EngineFailure.h"

namespace wendril {

namespace {

template <typename T>
QFuture<Result<T>> failed(DomainError error) {
  return QtFuture::makeReadyFuture(Result<T>(std::move(error)));
}

// One error for every way a generation ends by cancellation: before it is sent, by the host's
// error code, or by its stop reason.
DomainError cancelledGeneration() {
  return DomainError(QString::fromLatin1(DomainError::networkDomain), DomainError::cancelledCode,
                     QStringLiteral("The generation was cancelled."));
}

// Reads a host answer into the interface's result, holding `keepAlive` until then.
template <typename T, typename U, typename Read>
QFuture<Result<T>> readAnswer(QFuture<EngineResult<U>> answer, std::shared_ptr<HostLlamaChatModel> keepAlive,
                              Read read) {
  // The continuation takes the future, not its value, so that it also runs when the future ended
  // without a result; reading the result unchecked would then be invalid.
  return answer.then(QtFuture::Launch::Sync, [keepAlive, read](QFuture<EngineResult<U>> done) -> Result<T> {
    if (done.resultCount() == 0) {
      return Result<T>(HostLlamaChatModel::domainError({EngineErrorCode::internal, "The engine host gave no answer."}));
    }
    const EngineResult<U> result = done.result();
    if (!result.ok()) return Result<T>(HostLlamaChatModel::domainError(result.error()));
    return read(result.value());
  });
}

template <typename U>
QFuture<Result<void>> readStatus(QFuture<EngineResult<U>> answer, std::shared_ptr<HostLlamaChatModel> keepAlive) {
  return readAnswer<void>(std::move(answer), std::move(keepAlive), [](const U&) { return Result<void>(); });
}

}  // namespace

HostLlamaChatModel::HostLlamaChatModel(EngineHostClient* host, LlmLoadOptions loadOptions, LlmSampler sampler,
                                       EngineHandle loaded)
    : host(host), loadOptions(std::move(loadOptions)), sampler(sampler), handle(loaded) {
  // The lambda holds a bare this, which is why the destructor disconnects it. Clearing the handle
  // makes the next call reload the model. A host that stops while the context is unused takes
  // nothing away, so contextLost stays false.
  hostStoppedConnection = QObject::connect(host, &EngineHostClient::hostStopped, [this] {
    handle = {};
    if (contextUsed) contextLost = true;
  });
}

HostLlamaChatModel::~HostLlamaChatModel() {
  QObject::disconnect(hostStoppedConnection);
  // Nothing waits for this answer: the host frees the model after the calls sent before.
  if (!unloaded && handle.isValid() && host && host->isRunning()) host->unload(handle);
}

// The cause tells callers what kind of failure it was; codes without a special case carry none.
DomainError HostLlamaChatModel::domainError(const EngineError& error) {
  if (error.code == EngineErrorCode::cancelled) return cancelledGeneration();
  std::shared_ptr<const DomainError> cause;
  // A model llama.cpp could not load (its own error, or one the host refused) lies in the file.
  if (error.code == EngineErrorCode::modelFileInvalid || error.code == EngineErrorCode::loadFailed)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, error.file));
  if (error.code == EngineErrorCode::noChatTemplate)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::noChatTemplate, error.file));
  if (error.code == EngineErrorCode::hostDied)
    cause = std::make_shared<DomainError>(EngineFailure::make(EngineFailure::engineCrashed));
  return DomainError(errorDomain, int(error.code), error.message, std::move(cause));
}

template <typename T>
QFuture<Result<T>> HostLlamaChatModel::whenLoaded(std::function<QFuture<Result<T>>(const EngineHandle&)> operation) {
  // Checked only when a call is made, so calls queued before an unload still run.
  if (unloaded) return failed<T>(domainError({EngineErrorCode::unknownHandle, "The language model was unloaded."}));
  if (!host) return failed<T>(domainError({EngineErrorCode::hostUnavailable, "The language model engine is gone."}));
  // Sending directly is allowed only when nothing waits; otherwise this call would overtake
  // earlier ones, such as an evaluate passing the clearContext before it.
  if (waiting.empty() && !reloading && handle.isValid()) return operation(handle);

  auto promise = std::make_shared<QPromise<Result<T>>>();
  promise->start();
  auto finish = [promise](Result<T> result) {
    promise->addResult(std::move(result));
    promise->finish();
  };
  // Either start or fail is called for an entry, and both end in the same promise, so the caller's
  // future finishes once whichever way the reload goes.
  waiting.push_back(
      Waiting{[operation, finish](const EngineHandle& loaded) {
                operation(loaded).then(QtFuture::Launch::Sync, [finish](QFuture<Result<T>> done) {
                  finish(done.resultCount() > 0
                             ? done.result()
                             : Result<T>(domainError({EngineErrorCode::internal, "The engine host gave no answer."})));
                });
              },
              [finish](const DomainError& error) { finish(Result<T>(error)); }});
  // Calls that arrive during a reload only queue, so they share that one load.
  if (!reloading) reload();
  return promise->future();
}

void HostLlamaChatModel::reload() {
  reloading = true;
  // The strong reference keeps the model and its queue alive until the load is answered.
  host->loadLanguageModel(loadOptions)
      .then(QtFuture::Launch::Sync, [self = shared_from_this()](QFuture<EngineResult<LlmModelInfo>> done) {
        self->reloaded(done.resultCount() > 0 ? done.result()
                                              : EngineResult<LlmModelInfo>(EngineError{
                                                    EngineErrorCode::internal, "The engine host gave no answer."}));
      });
}

void HostLlamaChatModel::reloaded(const EngineResult<LlmModelInfo>& result) {
  // Reset first, because finishing a promise can run the caller's continuation right here, and a
  // new call from it must be able to start another reload.
  reloading = false;
  if (!result.ok()) {
    const DomainError error(errorDomain, int(result.error().code),
                            QStringLiteral("The language model engine was restarted and could not load the model "
                                           "again: ") +
                                result.error().message);
    // The queue is emptied before the entries fail, so a call made from a failure handler waits
    // for its own reload and does not receive this error.
    for (Waiting& entry : std::exchange(waiting, {})) entry.fail(error);
    return;
  }
  handle = result.value().handle;
  // One at a time from the front: a call made meanwhile queues behind the rest.
  while (!waiting.empty() && handle.isValid()) {
    // Taken out of the queue before it starts, since starting it may add to the queue.
    Waiting entry = std::move(waiting.front());
    waiting.pop_front();
    entry.start(handle);
  }
  // The host can stop again while the queue drains, which clears the handle; the calls left over
  // then need another load.
  if (!waiting.empty()) reload();
}

std::optional<DomainError> HostLlamaChatModel::contextProblem() const {
  if (!contextLost) return std::nullopt;
  return domainError({EngineErrorCode::staleHandle,
                      "The language model engine was restarted and what its context held is gone; clear the context "
                      "first."});
}

QFuture<Result<QString>> HostLlamaChatModel::applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                                               LlamaThinkingMode thinkingMode) {
  QList<ChatMessage> messages;
  // An empty system prompt yields no system message at all, leaving the user's message alone.
  if (!systemPrompt.isEmpty()) messages.append({QStringLiteral("system"), systemPrompt});
  messages.append({QStringLiteral("user"), userText});
  // The switch that reasoning models' templates read; others ignore it.
  QJsonObject variables;
  if (thinkingMode != LlamaThinkingMode::none)
    variables.insert("enable_thinking", thinkingMode == LlamaThinkingMode::enabled);
  // Holding self keeps the model alive while the operation waits in the queue, before readAnswer
  // takes its own reference.
  return whenLoaded<QString>([self = shared_from_this(), messages, variables](const EngineHandle& model) {
    return readAnswer<QString>(self->host->applyChatTemplate(model, messages, true, variables), self,
                               [](const QString& text) { return Result<QString>(text); });
  });
}

QFuture<Result<QList<int>>> HostLlamaChatModel::tokenize(const QString& text) {
  return whenLoaded<QList<int>>([self = shared_from_this(), text](const EngineHandle& model) {
    return readAnswer<QList<int>>(self->host->tokenize(model, text, true), self,
                                  [](const QList<int>& tokens) { return Result<QList<int>>(tokens); });
  });
}

QFuture<Result<void>> HostLlamaChatModel::clearContext() {
  // Reset when the call is made, not when it is answered, so an evaluate issued right after it is
  // accepted and simply follows in order.
  contextUsed = false;
  contextLost = false;
  return whenLoaded<void>([self = shared_from_this()](const EngineHandle& model) {
    return readStatus(self->host->clearContext(model), self);
  });
}

QFuture<Result<void>> HostLlamaChatModel::evaluate(const QString& text) {
  // An unloaded model skips this error, so that whenLoaded reports the unload; clearing the
  // context would not help there.
  if (auto problem = contextProblem(); problem && !unloaded) return failed<void>(*problem);
  // Set before sending: if the host dies during the evaluation, the context counts as lost
  // although no answer came.
  contextUsed = true;
  return whenLoaded<void>([self = shared_from_this(), text](const EngineHandle& model) {
    return readStatus(self->host->evaluate(model, text), self);
  });
}

QFuture<Result<QString>> HostLlamaChatModel::generate(const QString& text,
                                                      std::shared_ptr<CancellationToken> cancellation) {
  if (auto problem = contextProblem(); problem && !unloaded) return failed<QString>(*problem);
  contextUsed = true;
  return whenLoaded<QString>([self = shared_from_this(), text, cancellation](const EngineHandle& model) {
    // The call may have waited for a reload, so cancellation is checked when it starts; a
    // cancelled one never reaches the host.
    if (cancellation && cancellation->isCancelled()) return failed<QString>(cancelledGeneration());
    // Streamed, so that the host's silence means a hang only when no token comes for a while.
    EngineHostClient::GenerationCall call = self->host->generate(model, text, self->sampler, 0, [](const QString&) {});
    if (cancellation) {
      // Tokens may be cancelled from any thread; the client lives on its own.
      cancellation->onCancel([host = self->host, id = call.requestId] {
        if (!host) return;
        QMetaObject::invokeMethod(host, [host, id] {
          if (host) host->cancel(id);
        });
      });
    }
    return readAnswer<QString>(call.result, self, [](const LlmGeneration& generation) {
      // The host can report cancellation as a successful answer; it becomes an error here, so that
      // partial text is not taken for a complete one.
      if (generation.stopReason == LlmStopReason::cancelled) return Result<QString>(cancelledGeneration());
      return Result<QString>(generation.text);
    });
  });
}

QFuture<Result<void>> HostLlamaChatModel::unload() {
  if (unloaded) return failed<void>(domainError({EngineErrorCode::unknownHandle, "The language model was unloaded."}));
  if (waiting.empty() && !reloading) {
    // Set before the request goes out, so that later calls, a second unload included, are refused.
    unloaded = true;
    // A model whose host stopped is gone already.
    if (!handle.isValid() || !host) return QtFuture::makeReadyFuture(Result<void>());
    // The exchange empties the member handle, leaving the destructor nothing to unload again.
    return readStatus(host->unload(std::exchange(handle, {})), shared_from_this());
  }
  // Behind the calls made before it, which wait for the model to be loaded again.
  auto promise = std::make_shared<QPromise<Result<void>>>();
  promise->start();
  auto finish = [promise](Result<void> result) {
    promise->addResult(std::move(result));
    promise->finish();
  };
  waiting.push_back(
      Waiting{[self = shared_from_this(), finish](const EngineHandle& model) {
                // Clearing the handle also ends the loop in reloaded, which goes on only while the
                // handle is valid.
                self->handle = {};
                readStatus(self->host->unload(model), self).then(QtFuture::Launch::Sync, [finish](Result<void> result) {
                  finish(result);
                });
              },
              // Nothing could be loaded again, so nothing is left to free.
              [finish](const DomainError&) { finish(Result<void>()); }});
  // From here on new calls are refused, which keeps this entry the last in the queue.
  unloaded = true;
  return promise->future();
}

}  // namespace wendril
