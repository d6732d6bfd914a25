#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/CancellationToken.h"
#include "platform/ModelHubClient.h"
#include "platform/Result.h"
#include "platform/SpeechToolkitEngine.h"
#include "platform/WhisperEngine.h"
#include "speech/SpeechModelDescriptor.h"

namespace wendril {

// Where a row's files come from on the model hub.
struct SpeechModelSource {
  QString repository;
  QString revision;
  QStringList files;  // repository paths; each lands at the same path in the row's folder
};

// Where the speech models live on disk, whether a row's files are all there, and how they
// are fetched. Whisper rows: <data root>/whisper-models/models/<cachePathComponents...>;
// speech-toolkit rows: <data root>/speech-toolkit-models/<repository name>.
class SpeechModelStore {
 public:
  // The whisper model folder (not created here).
  static QString modelFolder();
  // The speech toolkit's model cache.
  static QString toolkitCacheFolder();
  // The folder holding the row's files; empty for a toolkit row without a variant.
  static QString filesFolder(const SpeechModelDescriptor& row);
  static std::optional<SpeechModelSource> source(const SpeechModelDescriptor& row);

  // Every file of the row is there (a non-empty file). An empty or partly filled folder, such
  // as one left by an interrupted download, is not.
  static bool hasAllFiles(const SpeechModelDescriptor& row);
  // Removes the row's folder, which this app filled itself for every row. Fails, saying why,
  // when there was nothing to remove or some of it stays.
  static Result<void> removeFiles(const SpeechModelDescriptor& row);

  static WhisperModelFiles whisperFiles(const SpeechModelDescriptor& row);
  static ParakeetModelFiles parakeetFiles();
  static Qwen3AsrModelFiles qwen3AsrFiles();

  // Lists the row's repository and fetches its files into the row's folder, replacing what a
  // broken earlier attempt left there. Call on the hub client's thread.
  static QCoro::Task<Result<void>> download(ModelHubClient& hub, SpeechModelDescriptor row, ProgressHandler progress,
                                            std::shared_ptr<CancellationToken> cancellation);
};

}  // namespace wendril
