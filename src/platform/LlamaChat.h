#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>

#include "platform/CancellationToken.h"
#include "platform/Result.h"

namespace wendril {

// How a rendered conversation lets the model reason before it answers.
enum class LlamaThinkingMode {
  none,        // the template's plain rendering
  suppressed,  // the answer opens with the reasoning section already closed (or the template's way to skip it)
  enabled,     // the model may write its reasoning first
};

// How every generation of a loaded model samples; fixed for the model's life.
struct LlamaSamplerSettings {
  quint32 seed = 0;
  int topK = 40;
  double topP = 0.95;
  double temperature = 0.8;
  // Applied to the last `repeatLastTokens` tokens of the context.
  double repeatPenalty = 1.0;
  int repeatLastTokens = 64;

  bool operator==(const LlamaSamplerSettings&) const = default;
};

struct LlamaModelOptions {
  QString modelPath;  // a GGUF file
  // Tokens the model's context holds: prompt and answer together.
  int contextSize = 4096;
  LlamaSamplerSettings sampler;

  bool operator==(const LlamaModelOptions&) const = default;
};

// One loaded GGUF model with one evaluation context. Each call returns at once; its future
// finishes on the thread that made the call. Calls on one model run in the order they were
// made. Every call can fail (the engine may have gone away); after unload() every call fails.
// Dropping the last reference unloads the model without blocking; a call in flight keeps its
// own reference.
class LlamaChatModel {
 public:
  virtual ~LlamaChatModel() = default;

  // The model's own chat template (from the file's metadata) rendered for a system prompt and
  // one user text, up to and including the opening of the answer.
  virtual QFuture<Result<QString>> applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                                     LlamaThinkingMode thinkingMode) = 0;
  // The tokens of a text, the model's special tokens recognised.
  virtual QFuture<Result<QList<int>>> tokenize(const QString& text) = 0;
  // Empties the context.
  virtual QFuture<Result<void>> clearContext() = 0;
  // Evaluates `text` after what the context holds without generating (a prefix to continue
  // from later). Fails for an empty text, a text that does not fit beside what the context
  // holds, or a failed decode.
  virtual QFuture<Result<void>> evaluate(const QString& text) = 0;
  // Evaluates `text` after what the context holds and generates until the end of the answer
  // or a full context; the generated text. Cancelling ends it early with a cancelled error;
  // the future finishes only once the engine has stopped.
  virtual QFuture<Result<QString>> generate(const QString& text, std::shared_ptr<CancellationToken> cancellation) = 0;
  // Frees the model in the engine.
  virtual QFuture<Result<void>> unload() = 0;
};

// llama.cpp as a chat engine. Use it from one thread; futures finish on that thread.
class LlamaChat {
 public:
  virtual ~LlamaChat() = default;

  // Loads a GGUF file and makes its context; starts the backend on first use. Fails for a
  // missing or unreadable file, or when no context can be made.
  virtual QFuture<Result<std::shared_ptr<LlamaChatModel>>> load(const LlamaModelOptions& options) = 0;
  // Releases the backend; safe when it was never started, and a later load starts it again.
  virtual QFuture<Result<void>> releaseBackend() = 0;
};

}  // namespace wendril
