#pragma once

#include <QString>
#include <optional>

#include "platform/DomainError.h"

namespace wendril {

struct CleanupModelFailure;

// Why a model could not be fetched or loaded, kept as its producer gave it (error domain and
// code, the HTTP status of the model server) and worded for people only where it is shown, so
// the words stay right whatever produced the error. The technical text stays in the log.
struct ModelFailure {
  enum class Stage { download, load };

  Stage stage = Stage::download;
  DomainError error;

  // A speech model's failure: a download when the error came from the network or the model
  // server, else a load.
  static ModelFailure fromSpeechModel(const DomainError& error);
  static ModelFailure fromCleanupModel(const CleanupModelFailure& failure);

  // The row's status line: "Download failed" or "Could not load".
  QString statusLine() const;
  // "Could not download Whisper small.en: the model server answered 404 (not found)." The
  // name loses a trailing remark in parentheses, "(accuracy)" or "(Very fast)".
  QString sentence(const QString& modelName) const;
  // What went wrong, as the second half of that sentence.
  static QString reason(const DomainError& error);

  bool operator==(const ModelFailure& other) const {
    return stage == other.stage && error.domain == other.error.domain && error.code == other.error.code &&
           error.message == other.error.message;
  }
};

}  // namespace wendril
