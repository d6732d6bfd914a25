#include <qcoro/qcorofuture.h>

#include <QPointer>

#include "cleanup/CleanupBackendError.h"
#include "cleanup/CleanupModelProbeError.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "cleanup/WithTimeout.h"
#include "core/Clock.h"
#include "platform/LlamaChat.h"

// The generations and prompt prefills of TextCleanupManager: everything that runs the model
// behind its execution gate.

namespace wendril {

namespace {

// A failure of the chat engine during a generation.
class GenerationFailure : public std::exception {
 public:
  explicit GenerationFailure(const DomainError& error) : text(error.message), utf8(text.toUtf8()) {}
  const QString& description() const { return text; }
  const char* what() const noexcept override { return utf8.constData(); }

 private:
  QString text;
  QByteArray utf8;
};

QString describe(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const GenerationFailure*>(&error)) return failure->description();
  if (const auto* timeout = dynamic_cast<const TimeLimitExceeded*>(&error)) return timeout->description();
  return QString::fromUtf8(error.what());
}

LlamaThinkingMode llamaThinkingMode(CleanupModelProbeThinkingMode mode) {
  switch (mode) {
    case CleanupModelProbeThinkingMode::none:
      return LlamaThinkingMode::none;
    case CleanupModelProbeThinkingMode::suppressed:
      return LlamaThinkingMode::suppressed;
    case CleanupModelProbeThinkingMode::enabled:
      return LlamaThinkingMode::enabled;
  }
  return LlamaThinkingMode::suppressed;
}

QString seconds(double value) { return QString::number(value, 'f', 2); }

}  // namespace

// What the gated part of a generation shares with its caller, who may stop waiting for it.
struct TextCleanupManager::GenerationRun {
  // When it held the gate; absent while it waits.
  std::optional<double> startedAt;
  // The caller's limit passed: it has its answer (the raw text) and logged why.
  bool pastLimit = false;
};

namespace {

// Continues from what the context holds (the prefilled prefix).
QCoro::Task<QString> continueFromPrefix(std::shared_ptr<LlamaChatModel> model, QString continuation,
                                        std::shared_ptr<CancellationToken> cancellation) {
  Result<QString> generated = co_await model->generate(continuation, cancellation);
  if (!generated.ok()) throw GenerationFailure(generated.error());
  co_return generated.value();
}

// Renders the whole conversation and generates from a cleared context.
QCoro::Task<QString> generateFromScratch(std::shared_ptr<LlamaChatModel> model, QString systemPrompt,
                                         QString userMessage, LlamaThinkingMode thinkingMode,
                                         std::shared_ptr<CancellationToken> cancellation) {
  Result<QString> rendered = co_await model->applyChatTemplate(systemPrompt, userMessage, thinkingMode);
  if (!rendered.ok()) throw GenerationFailure(rendered.error());
  if (cancellation->isCancelled()) throw GenerationFailure(DomainError::cancelled());
  Result<void> cleared = co_await model->clearContext();
  if (!cleared.ok()) throw GenerationFailure(cleared.error());
  if (cancellation->isCancelled()) throw GenerationFailure(DomainError::cancelled());
  Result<QString> generated = co_await model->generate(rendered.value(), cancellation);
  if (!generated.ok()) throw GenerationFailure(generated.error());
  co_return generated.value();
}

}  // namespace

QCoro::Task<QString> TextCleanupManager::cleanup(QString userMessage, std::optional<QString> systemPrompt,
                                                 std::optional<LocalCleanupModelKind> modelKind) {
  QPointer<TextCleanupManager> self(this);
  const LocalCleanupModelKind kind = modelKind.value_or(selectedKind);
  // A dictation never waits for a download, nor longer than its own time limit for a load: a
  // model that is not ready by then is reported as not ready.
  if (activeKind != kind || !activeLLM) co_await loadForDictation(kind);
  if (!self) throw CleanupBackendError::unavailable();
  if (activeKind != kind || !activeLLM) {
    log(DebugLogCategory::cleanup,
        QStringLiteral("Skipped local cleanup because model %1 was not ready.").arg(rawValue(kind)));
    throw CleanupBackendError::unavailable();
  }

  const QString prompt = systemPrompt.value_or(TextCleaner::defaultCleanupPrompt());
  std::optional<CleanupModelProbeRawResult> result;
  std::exception_ptr failure;
  try {
    result = co_await runGeneration(std::move(userMessage), prompt, kind, CleanupModelProbeThinkingMode::suppressed);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CleanupBackendError&) {
      throw;
    } catch (const CleanupModelProbeError&) {
      throw CleanupBackendError::unavailable();
    } catch (const std::exception& error) {
      if (self) {
        log(DebugLogCategory::cleanup,
            QStringLiteral("Local cleanup probe failed before producing usable output: ") + describe(error));
      }
      throw CleanupBackendError::unavailable();
    } catch (...) {
      throw CleanupBackendError::unavailable();
    }
  }

  const QString trimmed = result->rawOutput.trimmed();
  if (trimmed.isEmpty() || trimmed == QLatin1String("...")) {
    if (self) {
      log(DebugLogCategory::cleanup, QStringLiteral("Discarded local cleanup output from %1 because it was unusable:\n")
                                             .arg(result->modelDisplayName) +
                                         result->rawOutput);
    }
    throw CleanupBackendError::unusableOutput(result->rawOutput);
  }
  co_return trimmed;
}

QCoro::Task<CleanupModelProbeRawResult> TextCleanupManager::runGeneration(QString userMessage, QString systemPrompt,
                                                                          LocalCleanupModelKind kind,
                                                                          CleanupModelProbeThinkingMode thinkingMode) {
  QPointer<TextCleanupManager> self(this);
  const Clock* timing = clock;
  const double calledAt = timing->uptimeSeconds();
  const DebugLogger logger = debugLogger;
  const std::chrono::milliseconds limit = generationTimeLimit;
  auto run = std::make_shared<GenerationRun>();
  const auto cancellation = std::make_shared<CancellationToken>();
  // The limit covers the wait at the gate too: whatever holds the model, the dictation has its
  // text when the limit passes.
  std::function<QCoro::Task<CleanupModelProbeRawResult>(std::shared_ptr<CancellationToken>)> gated =
      [self, run, userMessage, systemPrompt, kind, thinkingMode](std::shared_ptr<CancellationToken> token) {
        return gatedGeneration(self, run, userMessage, systemPrompt, kind, thinkingMode, std::move(token));
      };
  std::function<void()> atLimit = [run, self] {
    run->pastLimit = true;
    // Running, and asked to stop: until it has, the model is not free for the next caller.
    if (run->startedAt && self) self->overdueGeneration = run;
  };
  // A generation past its limit that still has not stopped holds a stuck engine: replace it now
  // rather than let this caller wait for it too.
  if (overdueGeneration) replaceHungEngine();
  // Made in a statement of its own: GCC 12 destroys a closure converted inside a co_await twice.
  QCoro::Task<CleanupModelProbeRawResult> timed =
      withTimeout<CleanupModelProbeRawResult>(limit, std::move(gated), cancellation, *scheduler, std::move(atLimit));
  std::optional<CleanupModelProbeRawResult> result;
  std::exception_ptr failure;
  try {
    result = co_await timed;
  } catch (const TimeLimitExceeded& exceeded) {
    const double elapsed = timing->uptimeSeconds() - run->startedAt.value_or(calledAt);
    if (logger) {
      logger(DebugLogCategory::cleanup,
             QStringLiteral("Local cleanup failed after %1s: %2").arg(seconds(elapsed), exceeded.description()));
    }
    // Whatever held the model past this caller's whole limit is stuck: its host is replaced
    // (it starts again with the next use), so the next dictation does not wait for it too.
    if (!run->startedAt && self) self->replaceHungEngine();
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

QCoro::Task<CleanupModelProbeRawResult> TextCleanupManager::gatedGeneration(
    QPointer<TextCleanupManager> self, std::shared_ptr<GenerationRun> run, QString userMessage, QString systemPrompt,
    LocalCleanupModelKind kind, CleanupModelProbeThinkingMode thinkingMode,
    std::shared_ptr<CancellationToken> cancellation) {
  if (!self) throw CleanupModelProbeError::modelUnavailable(kind);
  const std::shared_ptr<CleanupProbeExecutionGate> gate = self->probeExecutionGate;
  co_await gate->acquire();
  CleanupProbeGateHold hold(gate);
  // A caller that gave up while waiting passes the gate straight on.
  if (!self || run->pastLimit) throw CleanupModelProbeError::modelUnavailable(kind);
  const Clock* timing = self->clock;
  run->startedAt = timing->uptimeSeconds();

  if (self->probeExecutionOverride) {
    co_return co_await self->probeExecutionOverride(std::move(userMessage), std::move(systemPrompt), kind,
                                                    thinkingMode);
  }
  if (self->activeKind != kind || !self->activeLLM) {
    self->log(DebugLogCategory::cleanup,
              QStringLiteral("Skipped local cleanup probe because model %1 was not ready.").arg(rawValue(kind)));
    throw CleanupModelProbeError::modelUnavailable(kind);
  }

  const QString displayName = self->descriptor(kind).displayName;
  const DebugLogger logger = self->debugLogger;
  // The generation keeps the model alive even when it is unloaded meanwhile.
  const std::shared_ptr<LlamaChatModel> model = self->activeLLM;
  const std::optional<PreparedPromptContext> prepared = std::exchange(self->preparedContext, std::nullopt);
  self->generationCancellation = cancellation;
  QString text;
  std::exception_ptr failure;
  try {
    if (prepared && prepared->modelKind == kind && systemPrompt.startsWith(prepared->plan.systemPromptPrefix)) {
      const QString continuation = systemPrompt.mid(prepared->plan.systemPromptPrefix.size()) +
                                   prepared->plan.promptSuffixAfterPrefix + userMessage +
                                   prepared->plan.suffixAfterUserInput;
      text = co_await continueFromPrefix(model, continuation, cancellation);
    } else {
      // A full generation clears the context, so a prepared prefix would be gone anyway.
      text =
          co_await generateFromScratch(model, systemPrompt, userMessage, llamaThinkingMode(thinkingMode), cancellation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    if (self->generationCancellation == cancellation) self->generationCancellation.reset();
    if (self->overdueGeneration == run) self->overdueGeneration.reset();
    emit self->generationEnded();
  }
  const double elapsed = timing->uptimeSeconds() - *run->startedAt;
  if (failure) {
    // Past the limit the caller has logged the failure already; how the generation ended then
    // (cancelled, most likely) is nobody's concern.
    if (logger && !run->pastLimit) {
      QString description = QStringLiteral("Unknown error.");
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        description = describe(error);
      } catch (...) {
      }
      logger(DebugLogCategory::cleanup,
             QStringLiteral("Local cleanup failed after %1s: %2").arg(seconds(elapsed), description));
    }
    std::rethrow_exception(failure);
  }
  if (logger && !run->pastLimit) {
    logger(DebugLogCategory::cleanup,
           QStringLiteral("Local cleanup finished in %1s using %2.").arg(seconds(elapsed), displayName));
  }
  co_return CleanupModelProbeRawResult{kind, displayName, text, elapsed};
}

void TextCleanupManager::replaceHungEngine() {
  log(DebugLogCategory::model,
      QStringLiteral("The language model engine did not let go of the model within the cleanup's time limit; it is "
                     "restarted for the next use."));
  // A loaded model survives this: its next call starts a new engine and loads the file again.
  if (llamaChat) llamaChat->releaseBackend();
}

void TextCleanupManager::schedulePromptPrefill(const QString& systemPrompt,
                                               std::optional<LocalCleanupModelKind> modelKind) {
  const LocalCleanupModelKind kind = modelKind.value_or(selectedKind);
  if (systemPrompt.isEmpty()) {
    preparedContext.reset();
    promptPrefillTask.reset();
    return;
  }
  if (preparedContext && preparedContext->modelKind == kind &&
      preparedContext->plan.systemPromptPrefix == systemPrompt) {
    return;
  }
  // Dropping the handle of a running prefill leaves it running; the gate orders them.
  promptPrefillTask.reset();
  promptPrefillTask.emplace(prefillPromptTask(systemPrompt, kind));
}

void TextCleanupManager::cancelPromptPrefill() {
  promptPrefillTask.reset();
  preparedContext.reset();
}

QCoro::Task<> TextCleanupManager::prefillPromptTask(QString systemPrompt, LocalCleanupModelKind kind) {
  QPointer<TextCleanupManager> self(this);
  co_await ensureModelLoaded(kind);
  if (!self) co_return;
  const std::shared_ptr<CleanupProbeExecutionGate> gate = probeExecutionGate;
  co_await gate->acquire();
  CleanupProbeGateHold hold(gate);
  if (!self) co_return;

  const std::shared_ptr<LlamaChatModel> model = activeLLM;
  if (activeKind != kind || !model) {
    preparedContext.reset();
    co_return;
  }
  const Result<QString> rendered = co_await model->applyChatTemplate(systemPrompt + systemPrefillMarker,
                                                                     userPrefillMarker, LlamaThinkingMode::suppressed);
  if (!self) co_return;
  std::optional<CleanupPromptPrefillPlan> plan;
  if (rendered.ok()) {
    const QString& text = rendered.value();
    const qsizetype systemCut = text.indexOf(systemPrefillMarker);
    if (systemCut >= 0) {
      const QString rest = text.mid(systemCut + systemPrefillMarker.size());
      const qsizetype userCut = rest.indexOf(userPrefillMarker);
      if (userCut >= 0) {
        plan = CleanupPromptPrefillPlan{systemPrompt, text.left(systemCut), rest.left(userCut),
                                        rest.mid(userCut + userPrefillMarker.size())};
      }
    }
  }
  if (!plan) {
    preparedContext.reset();
    co_return;
  }
  const Result<void> cleared = co_await model->clearContext();
  if (!self) co_return;
  bool evaluated = false;
  if (cleared.ok()) {
    const Result<void> result = co_await model->evaluate(plan->contextPrefix);
    if (!self) co_return;
    evaluated = result.ok();
  }
  // An unload or reload meanwhile took the prefix away with the model.
  if (evaluated && activeLLM == model) {
    preparedContext = PreparedPromptContext{kind, *plan};
  } else {
    preparedContext.reset();
  }
}

}  // namespace wendril
