#pragma once

#include <QFuture>
#include <QString>
#include <memory>

#include "platform/Result.h"
#include "platform/WhisperRecognizer.h"

namespace wendril {

// The files of one whisper-family model, already on disk (absolute paths).
struct WhisperModelFiles {
  QString model;  // the catalogue name, for the engine's own messages
  QString encoder;
  QString decoder;
  QString tokens;

  bool operator==(const WhisperModelFiles&) const = default;
};

// The whisper-family recogniser engine. Calls may come from any thread, return at once and
// never do the work on the caller's thread; the future may finish on any thread.
class WhisperEngine {
 public:
  virtual ~WhisperEngine() = default;

  // Loads a recogniser from the model's files; fails when they are missing or unreadable.
  virtual QFuture<Result<std::shared_ptr<WhisperRecognizer>>> createRecognizer(const WhisperModelFiles& files) = 0;
};

}  // namespace wendril
