#pragma once

#include <QFuture>
#include <QString>
#include <memory>

#include "platform/ParakeetModels.h"
#include "platform/ParakeetRecognizer.h"
#include "platform/Qwen3AsrRecognizer.h"
#include "platform/Result.h"

namespace wendril {

// The Parakeet v3 (int8 transducer) files, already on disk (absolute paths).
struct ParakeetModelFiles {
  QString encoder;
  QString decoder;
  QString joiner;
  QString tokens;

  bool operator==(const ParakeetModelFiles&) const = default;
};

// The Qwen3-ASR (0.6B int8) files, already on disk (absolute paths).
struct Qwen3AsrModelFiles {
  QString convFrontend;
  QString encoder;
  QString decoder;
  QString tokenizerFolder;  // holds vocab.json, merges.txt, tokenizer_config.json

  bool operator==(const Qwen3AsrModelFiles&) const = default;
};

// The speech toolkit: Parakeet and Qwen3-ASR models. Calls may come from any thread, return at
// once and never do the work on the caller's thread; the futures may finish on any thread.
class SpeechToolkitEngine {
 public:
  virtual ~SpeechToolkitEngine() = default;

  // Whether this toolkit can run Qwen3-ASR; known without asking the engine, so it never blocks.
  virtual bool supportsQwen3Asr() const = 0;
  // Loads the Parakeet v3 model set; `progress` gets fractions 0.0 to 1.0 on any thread.
  virtual QFuture<Result<std::shared_ptr<ParakeetModels>>> loadParakeetModels(const ParakeetModelFiles& files,
                                                                              ProgressHandler progress) = 0;
  // Makes the batch recogniser over a loaded model set (which it keeps alive).
  virtual QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> createParakeetRecognizer(
      std::shared_ptr<ParakeetModels> models) = 0;
  // Loads Qwen3-ASR and its recogniser; fails when the toolkit does not support it.
  virtual QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> loadQwen3Asr(const Qwen3AsrModelFiles& files) = 0;
};

}  // namespace wendril
