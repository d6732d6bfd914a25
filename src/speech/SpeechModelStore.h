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
  // Where each of the row's files lives (absolute paths); empty for a row with no download.
  static QStringList filePaths(const SpeechModelDescriptor& row);

  // What a damaged file is renamed with when it is set aside, so the next download fetches it
  // again while the refused copy stays for a look.
  static inline const QString setAsideSuffix = QStringLiteral(".damaged");
  // Sets a model file of ours aside (replacing an earlier copy set aside); false when it is no
  // file in the model folders or could not be moved.
  static bool setAside(const QString& file);
  // Removes the copies of the row's files that were set aside.
  static void removeSetAsideFiles(const SpeechModelDescriptor& row);
  // Removes the row's folder, which this app filled itself for every row. Fails, saying why,
  // when there was nothing to remove or some of it stays.
  static Result<void> removeFiles(const SpeechModelDescriptor& row);

  static WhisperModelFiles whisperFiles(const SpeechModelDescriptor& row);
  static ParakeetModelFiles parakeetFiles();
  static Qwen3AsrModelFiles qwen3AsrFiles();

  // Lists the row's repository and fetches the row's files that are not in its folder with their
  // listed size (a file set aside, or one an interrupted attempt left short). Call on the hub
  // client's thread.
  static QCoro::Task<Result<void>> download(ModelHubClient& hub, SpeechModelDescriptor row, ProgressHandler progress,
                                            std::shared_ptr<CancellationToken> cancellation);
};

}  // namespace wendril
