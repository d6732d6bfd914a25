#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <memory>

#include "platform/ParakeetRecognizer.h"
#include "platform/Qwen3AsrRecognizer.h"
#include "platform/Result.h"
#include "platform/SortformerModels.h"
#include "platform/StreamingSpeechEngine.h"
#include "speech/ModelManager.h"
#include "speech/RecordingSessionCoordinator.h"
#include "speech/RecordingTranscriptionSession.h"

namespace wendril {

// Builds, for the model manager's current row, the streaming session and the speaker-filtering
// coordinator of one recording. Lives on the main thread beside the model manager; the manager
// and the engine must outlive it.
class RecordingSessionFactory {
 public:
  RecordingSessionFactory(ModelManager& modelManager, StreamingSpeechEngine& streamingEngine);

  // A new session for the loaded speech-toolkit recogniser: sliding-window for Parakeet,
  // streaming for Qwen3-ASR; nothing for whisper-family rows, unknown names or nothing loaded.
  std::shared_ptr<RecordingTranscriptionSession> makeRecordingTranscriptionSession();
  // A coordinator that diarises the recording as it comes; nothing for whisper-family rows and
  // when the diarizer cannot be loaded (logged). Never fails.
  QCoro::Task<std::shared_ptr<RecordingSessionCoordinator>> makeSpeakerFilteringCoordinator();
  // The diarizer's model set, loaded once per loaded speech model.
  QCoro::Task<Result<std::shared_ptr<SortformerModels>>> loadSortformerModels();

  // Transcribes a whole recording with the batch Parakeet recogniser, for the microphone; the
  // text trimmed, nothing when empty or failed.
  static FullBufferTranscription transcribeFullBuffer(std::shared_ptr<ParakeetRecognizer> recognizer);
  // The same with the batch Qwen3-ASR recogniser.
  static FullBufferTranscription transcribeFullBuffer(std::shared_ptr<Qwen3AsrRecognizer> recognizer);

  SlidingWindowConfiguration slidingWindowConfiguration;
  Qwen3AsrStreamingConfiguration qwen3AsrStreamingConfiguration;

 private:
  // Whether the cached diarizer models were loaded for the engines loaded now; an unload or a
  // model switch drops them.
  bool sortformerCacheIsCurrent() const;

  QPointer<ModelManager> modelManager;
  StreamingSpeechEngine& streamingEngine;
  std::shared_ptr<SortformerModels> sortformerModels;
  QString sortformerModelName;
  std::weak_ptr<void> sortformerLoadedEngine;
};

}  // namespace wendril
