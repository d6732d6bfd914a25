#pragma once

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/LlamaChat.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// A model that keeps its context as plain text. Use it from the test's thread. Logs
// "llm.template", "llm.tokenize", "llm.clear", "llm.evaluate", "llm.generate", "llm.unload"
// and, when the last reference goes, "llm.release".
class FakeLlamaChatModel final : public LlamaChatModel {
 public:
  FakeLlamaChatModel(std::shared_ptr<EngineCallLog> log, LlamaModelOptions options);
  ~FakeLlamaChatModel() override;

  QFuture<Result<QString>> applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                             LlamaThinkingMode thinkingMode) override;
  QFuture<Result<QList<int>>> tokenize(const QString& text) override;
  QFuture<Result<void>> clearContext() override;
  QFuture<Result<void>> evaluate(const QString& text) override;
  QFuture<Result<QString>> generate(const QString& text, std::shared_ptr<CancellationToken> cancellation) override;
  QFuture<Result<void>> unload() override;

  // A ChatML rendering that closes the reasoning section when it is suppressed.
  static QString chatMl(const QString& systemPrompt, const QString& userText, LlamaThinkingMode thinkingMode);

  // Answers the oldest held generation; false when none is held.
  bool finishGeneration(Result<QString> reply);
  int heldGenerations() const { return static_cast<int>(held.size()); }

  const LlamaModelOptions options;
  std::function<QString(const QString&, const QString&, LlamaThinkingMode)> renderTemplate = chatMl;
  // The answer of a generation that is not held, given the whole context it continues from.
  std::function<Result<QString>(const QString& context)> reply = [](const QString&) {
    return Result<QString>(QStringLiteral("Cleaned text."));
  };
  // Generations wait for finishGeneration(); a cancelled one ends at once with a cancelled
  // error unless `ignoreCancellation` is set.
  bool holdGenerations = false;
  bool ignoreCancellation = false;
  // While set, the call fails with it.
  std::optional<DomainError> templateFailure;
  std::optional<DomainError> evaluateFailure;
  std::optional<DomainError> generateFailure;
  // Evaluating beyond this many characters fails, like a full context.
  qsizetype contextCapacity = 1 << 20;

  // What the context holds now, and what it held at the start of each generation (the
  // generation's own text included).
  QString context;
  QStringList generationContexts;
  QList<std::shared_ptr<CancellationToken>> cancellations;
  bool unloaded = false;

 private:
  struct Held {
    std::shared_ptr<QPromise<Result<QString>>> promise;
    std::shared_ptr<CancellationToken> cancellation;
  };
  std::optional<DomainError> unusable() const;

  std::shared_ptr<EngineCallLog> log;
  std::deque<Held> held;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Loads FakeLlamaChatModels. Logs "llm.load" and "llm.releaseBackend".
class FakeLlamaChat final : public LlamaChat {
 public:
  explicit FakeLlamaChat(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>());

  QFuture<Result<std::shared_ptr<LlamaChatModel>>> load(const LlamaModelOptions& options) override;
  QFuture<Result<void>> releaseBackend() override;

  // Finishes the oldest held load (with a model, or with `failure`); false when none is held.
  bool finishLoad(std::optional<DomainError> failure = std::nullopt);
  int heldLoads() const { return static_cast<int>(heldLoadPromises.size()); }

  // The last model made, while something still holds it.
  std::shared_ptr<FakeLlamaChatModel> lastModel() const { return last.lock(); }

  std::shared_ptr<EngineCallLog> log;
  // Loads wait for finishLoad() while set.
  bool holdLoads = false;
  // While set, loads fail with it.
  std::optional<DomainError> loadFailure;
  // Runs on every model made, before the load returns it.
  std::function<void(FakeLlamaChatModel&)> prepareModel;
  QList<LlamaModelOptions> loadsSeen;

 private:
  std::shared_ptr<FakeLlamaChatModel> makeModel(const LlamaModelOptions& options);

  std::deque<std::pair<LlamaModelOptions, std::shared_ptr<QPromise<Result<std::shared_ptr<LlamaChatModel>>>>>>
      heldLoadPromises;
  std::weak_ptr<FakeLlamaChatModel> last;
};

}  // namespace wendril::test
