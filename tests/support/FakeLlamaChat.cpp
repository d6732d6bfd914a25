/*
 * Simulates a chat model and its loader in memory: the context is a string, and replies come from
 * what the test sets. Model and backend calls are logged before anything can fail, then return a
 * finished future, unless loads or generations are held; those queue until finishLoad or
 * finishGeneration answers the oldest. Evaluate and generate append to one context, so prompts
 * build on each other until clearContext. Nothing here locks the queues or the context.
 */
#include "support/FakeLlamaChat.h"

namespace wendril::test {

namespace {

DomainError fakeError(const QString& message) { return DomainError(QStringLiteral("Wendril.FakeLlama"), 1, message); }

template <typename T>
QFuture<Result<T>> ready(Result<T> result) {
  return QtFuture::makeReadyFuture(std::move(result));
}

}  // namespace

FakeLlamaChatModel::FakeLlamaChatModel(std::shared_ptr<EngineCallLog> log, LlamaModelOptions options)
    : options(std::move(options)), log(std::move(log)) {}

// Held generations end with an error, so nobody keeps waiting on a model that is gone. The alive
// flag turns false first: answering may run code that cancels a token, and the cancel handler must
// not change the queue while it is being walked.
FakeLlamaChatModel::~FakeLlamaChatModel() {
  *alive = false;
  log->record(QStringLiteral("llm.release"));
  for (Held& entry : held) {
    entry.promise->addResult(Result<QString>(fakeError(QStringLiteral("The model was released."))));
    entry.promise->finish();
  }
}

QString FakeLlamaChatModel::chatMl(const QString& systemPrompt, const QString& userText,
                                   LlamaThinkingMode thinkingMode) {
  QString text = QStringLiteral("<|im_start|>system\n") + systemPrompt + QStringLiteral("<|im_end|>\n") +
                 QStringLiteral("<|im_start|>user\n") + userText + QStringLiteral("<|im_end|>\n") +
                 QStringLiteral("<|im_start|>assistant\n");
  if (thinkingMode == LlamaThinkingMode::suppressed) text += QStringLiteral("<think>\n\n</think>\n\n");
  return text;
}

// Callers check this before the scripted failures, so an unloaded model reports being unloaded
// even when templateFailure or the like is set.
std::optional<DomainError> FakeLlamaChatModel::unusable() const {
  if (unloaded) return fakeError(QStringLiteral("The model is unloaded."));
  return std::nullopt;
}

QFuture<Result<QString>> FakeLlamaChatModel::applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                                               LlamaThinkingMode thinkingMode) {
  log->record(QStringLiteral("llm.template"));
  if (auto failure = unusable()) return ready<QString>(*failure);
  if (templateFailure) return ready<QString>(*templateFailure);
  return ready<QString>(renderTemplate(systemPrompt, userText, thinkingMode));
}

QFuture<Result<QList<int>>> FakeLlamaChatModel::tokenize(const QString& text) {
  log->record(QStringLiteral("llm.tokenize"));
  if (auto failure = unusable()) return ready<QList<int>>(*failure);
  QList<int> tokens;
  // One token per UTF-16 code unit: "ab" gives 97 and 98, and a character outside the basic plane
  // gives two tokens.
  for (const QChar character : text) tokens.append(character.unicode());
  return ready<QList<int>>(tokens);
}

QFuture<Result<void>> FakeLlamaChatModel::clearContext() {
  log->record(QStringLiteral("llm.clear"));
  if (auto failure = unusable()) return ready<void>(*failure);
  context.clear();
  return ready<void>({});
}

QFuture<Result<void>> FakeLlamaChatModel::evaluate(const QString& text) {
  log->record(QStringLiteral("llm.evaluate"));
  if (auto failure = unusable()) return ready<void>(*failure);
  if (evaluateFailure) return ready<void>(*evaluateFailure);
  if (text.isEmpty()) return ready<void>(fakeError(QStringLiteral("No text given.")));
  // The limit may be met exactly: with a capacity of 10 and 8 units held, 2 more fit, while 3 fail
  // and leave the context unchanged.
  if (context.size() + text.size() > contextCapacity) return ready<void>(fakeError(QStringLiteral("Context full.")));
  context += text;
  return ready<void>({});
}

QFuture<Result<QString>> FakeLlamaChatModel::generate(const QString& text,
                                                      std::shared_ptr<CancellationToken> cancellation) {
  log->record(QStringLiteral("llm.generate"));
  // Kept before the failure checks, so a failed generation adds an entry here but none to
  // generationContexts; the two lists need not line up.
  cancellations.append(cancellation);
  if (auto failure = unusable()) return ready<QString>(*failure);
  if (generateFailure) return ready<QString>(*generateFailure);
  // Only the given text joins the context. The reply is not added, so a later call does not
  // continue from it.
  context += text;
  generationContexts.append(context);
  if (!holdGenerations) return ready<QString>(reply(context));

  auto promise = std::make_shared<QPromise<Result<QString>>>();
  promise->start();
  held.push_back({promise, cancellation});
  if (cancellation) {
    // The token can outlive the model, so the handler holds the flag weakly and touches the model
    // only while the flag exists and is true.
    std::weak_ptr<bool> weakAlive = alive;
    cancellation->onCancel([this, weakAlive, promise] {
      const auto stillAlive = weakAlive.lock();
      if (!stillAlive || !*stillAlive || ignoreCancellation) return;
      // Searches by promise, since positions shift as older entries are answered. No match means
      // the generation was already answered, and a promise must not be finished twice.
      for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->promise != promise) continue;
        held.erase(it);
        promise->addResult(Result<QString>(DomainError::cancelled()));
        promise->finish();
        return;
      }
    });
  }
  return promise->future();
}

QFuture<Result<void>> FakeLlamaChatModel::unload() {
  log->record(QStringLiteral("llm.unload"));
  // Sets only the flag: the context stays readable and held generations keep waiting.
  unloaded = true;
  return ready<void>({});
}

bool FakeLlamaChatModel::finishGeneration(Result<QString> answer) {
  if (held.empty()) return false;
  Held entry = held.front();
  // Removed before it is answered, so a later cancel, or code the answer runs, no longer finds it.
  held.pop_front();
  entry.promise->addResult(std::move(answer));
  entry.promise->finish();
  return true;
}

FakeLlamaChat::FakeLlamaChat(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}

std::shared_ptr<FakeLlamaChatModel> FakeLlamaChat::makeModel(const LlamaModelOptions& options) {
  auto model = std::make_shared<FakeLlamaChatModel>(log, options);
  // Runs before last is updated, so lastModel() called from here still gives the previous model,
  // if it lives.
  if (prepareModel) prepareModel(*model);
  last = model;
  return model;
}

QFuture<Result<std::shared_ptr<LlamaChatModel>>> FakeLlamaChat::load(const LlamaModelOptions& options) {
  log->record(QStringLiteral("llm.load"));
  loadsSeen.append(options);
  // Holding comes before loadFailure: a held load ignores that field, and the argument of
  // finishLoad decides its outcome.
  if (holdLoads) {
    auto promise = std::make_shared<QPromise<Result<std::shared_ptr<LlamaChatModel>>>>();
    promise->start();
    heldLoadPromises.emplace_back(options, promise);
    return promise->future();
  }
  if (loadFailure) return ready<std::shared_ptr<LlamaChatModel>>(*loadFailure);
  return ready<std::shared_ptr<LlamaChatModel>>(std::shared_ptr<LlamaChatModel>(makeModel(options)));
}

bool FakeLlamaChat::finishLoad(std::optional<DomainError> failure) {
  if (heldLoadPromises.empty()) return false;
  auto [options, promise] = heldLoadPromises.front();
  heldLoadPromises.pop_front();
  if (failure) {
    promise->addResult(Result<std::shared_ptr<LlamaChatModel>>(*failure));
  } else {
    // The model is made only now, so prepareModel applies as it is set at this moment, not as it
    // was when load was called.
    promise->addResult(Result<std::shared_ptr<LlamaChatModel>>(std::shared_ptr<LlamaChatModel>(makeModel(options))));
  }
  promise->finish();
  return true;
}

QFuture<Result<void>> FakeLlamaChat::releaseBackend() {
  log->record(QStringLiteral("llm.releaseBackend"));
  return ready<void>({});
}

}  // namespace wendril::test
