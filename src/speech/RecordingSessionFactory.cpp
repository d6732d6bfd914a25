/*
 * Picks the recogniser that suits the model manager's current row and wires up the objects one
 * recording needs. A transcription session gets a streaming recogniser and a batch function over
 * the same loaded model. A speaker-filtering coordinator gets a diarizer, a session and a chunk
 * queue, tied together by handlers that share ownership of them. Diarizer models are cached here
 * and tied to the loaded speech engine. The manager is held through a QPointer and checked again
 * after a wait, since it may be gone by then.
 */
#include "speech/RecordingSessionFactory.h"

#include <qcoro/qcorofuture.h>

#include "core/MainThread.h"
#include "speech/FutureCallbacks.h"
#include "speech/QwenRecordingTranscriptionSession.h"
#include "speech/SlidingWindowRecordingTranscriptionSession.h"
#include "speech/SpeakerFilteringSession.h"
#include "speech/StreamingDiarization.h"

namespace wendril {

namespace {

// As the model manager's own batch calls.
constexpr int qwen3AsrMaxGeneratedTokens = 512;

// Wraps one engine call in the common batch form. The returned function holds a share of the
// recogniser, and a null recogniser or an empty recording gives no text without calling the
// engine.
template <typename Recognizer, typename Call>
FullBufferTranscription batchTranscription(std::shared_ptr<Recognizer> recognizer, Call call) {
  return [recognizer, call](std::vector<float> samples) -> QFuture<std::optional<QString>> {
    if (!recognizer || samples.empty()) return QtFuture::makeReadyFuture(std::optional<QString>());
    auto promise = makeStartedPromise<std::optional<QString>>();
    whenFinished(call(*recognizer, samples), [promise](const QFuture<Result<QString>>& done) {
      std::optional<Result<QString>> outcome = resultOf(done);
      std::optional<QString> text;
      // An abandoned call, an engine error and blank text all end as no text. A result of "  hello
      // " becomes "hello", and one of spaces alone becomes nothing.
      if (outcome && outcome->ok() && !outcome->value().trimmed().isEmpty()) text = outcome->value().trimmed();
      fulfil(promise, text);
    });
    return promise->future();
  };
}

// The loaded model's batch transcription, as the model manager runs it for speech-toolkit rows:
// the recogniser of the current row, the text trimmed, failures logged. Main thread only.
QFuture<std::optional<QString>> transcribeWithLoadedModel(const ModelManager& manager, std::vector<float> samples) {
  // The row is read when the transcription runs, not when the coordinator was made, so a model
  // switch in between is followed.
  const QString name = manager.modelName();
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(name);
  FullBufferTranscription transcribe;
  // Tested before the general toolkit case, because a Qwen3-ASR row can have the speechToolkit
  // backend too and would otherwise go to the Parakeet recogniser.
  if (row && row->toolkitVariant == SpeechToolkitModelVariant::qwen3AsrInt8) {
    transcribe = RecordingSessionFactory::transcribeFullBuffer(manager.qwen3AsrManagerStorage);
  } else if (row && row->backend == SpeechBackendKind::speechToolkit) {
    transcribe = RecordingSessionFactory::transcribeFullBuffer(manager.toolkitAsrManager);
  } else {
    return QtFuture::makeReadyFuture(std::optional<QString>());
  }
  return transcribe(std::move(samples));
}

// Serves as an identity mark for the loaded engine. Being weak, it does not keep an unloaded model
// in memory, and with nothing loaded it is empty.
std::weak_ptr<void> loadedToolkitEngine(const ModelManager& manager) {
  if (manager.toolkitAsrModels) return manager.toolkitAsrModels;
  if (manager.qwen3AsrManagerStorage) return manager.qwen3AsrManagerStorage;
  return {};
}

}  // namespace

RecordingSessionFactory::RecordingSessionFactory(ModelManager& modelManager, StreamingSpeechEngine& streamingEngine)
    : modelManager(&modelManager), streamingEngine(streamingEngine) {}

FullBufferTranscription RecordingSessionFactory::transcribeFullBuffer(std::shared_ptr<ParakeetRecognizer> recognizer) {
  return batchTranscription(std::move(recognizer), [](ParakeetRecognizer& engine, const std::vector<float>& samples) {
    return engine.transcribe(samples, SpeechAudioSource::microphone);
  });
}

FullBufferTranscription RecordingSessionFactory::transcribeFullBuffer(std::shared_ptr<Qwen3AsrRecognizer> recognizer) {
  return batchTranscription(std::move(recognizer), [](Qwen3AsrRecognizer& engine, const std::vector<float>& samples) {
    return engine.transcribe(samples, std::nullopt, qwen3AsrMaxGeneratedTokens);
  });
}

std::shared_ptr<RecordingTranscriptionSession> RecordingSessionFactory::makeRecordingTranscriptionSession() {
  // The QPointer turns null when the model manager is destroyed.
  if (!modelManager) return nullptr;
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(modelManager->modelName());
  if (!row || row->backend != SpeechBackendKind::speechToolkit) return nullptr;

  if (row->toolkitVariant == SpeechToolkitModelVariant::qwen3AsrInt8) {
    std::shared_ptr<Qwen3AsrRecognizer> batch = modelManager->qwen3AsrManagerStorage;
    // The row alone does not mean the model is loaded, so the recogniser is checked as well.
    if (!SpeechModelDescriptor::isQwen3AsrSupported() || !batch) return nullptr;
    // The same loaded recogniser serves both the stream and the batch pass over the recording.
    return QwenRecordingTranscriptionSession::make(
        streamingEngine.makeQwen3AsrStreamingRecognizer(batch, qwen3AsrStreamingConfiguration),
        transcribeFullBuffer(batch), modelManager->debugLogger);
  }

  std::shared_ptr<ParakeetModels> models = modelManager->toolkitAsrModels;
  std::shared_ptr<ParakeetRecognizer> batch = modelManager->toolkitAsrManager;
  // The models feed the sliding-window recogniser and the manager's recogniser does the batch
  // pass, so both must be loaded.
  if (!models || !batch) return nullptr;
  return SlidingWindowRecordingTranscriptionSession::make(transcribeFullBuffer(batch),
                                                          SlidingWindowRecordingTranscriptionSession::recognizerStarter(
                                                              streamingEngine, models, slidingWindowConfiguration),
                                                          modelManager->debugLogger);
}

// The cache counts as current when the same engine object is still loaded and the model name is
// unchanged.
bool RecordingSessionFactory::sortformerCacheIsCurrent() const {
  if (!sortformerModels || !modelManager) return false;
  const std::weak_ptr<void> loaded = loadedToolkitEngine(*modelManager);
  // Neither pointer ordering before the other means both share one owner. This is surer than
  // comparing addresses, which a later engine could reuse. The expired test is needed because two
  // empty weak pointers also compare as equal, so nothing loaded would match nothing loaded.
  const bool sameEngine =
      !loaded.expired() && !loaded.owner_before(sortformerLoadedEngine) && !sortformerLoadedEngine.owner_before(loaded);
  return sameEngine && sortformerModelName == modelManager->modelName();
}

QCoro::Task<Result<std::shared_ptr<SortformerModels>>> RecordingSessionFactory::loadSortformerModels() {
  if (sortformerCacheIsCurrent()) co_return sortformerModels;
  // Drops the outdated set before the new one is loaded, so the factory does not hold both. If the
  // load fails, the cache stays empty and the next call tries again.
  sortformerModels.reset();
  // Name and engine are noted before the wait. If the user switches models during the load, the
  // cache carries the old mark and the next check rejects it.
  const QString name = modelManager ? modelManager->modelName() : QString();
  const std::weak_ptr<void> loaded = modelManager ? loadedToolkitEngine(*modelManager) : std::weak_ptr<void>();
  QFuture<Result<std::shared_ptr<SortformerModels>>> loading = streamingEngine.loadSortformerModels();
  co_await loading;
  std::optional<Result<std::shared_ptr<SortformerModels>>> outcome = resultOf(loading);
  // No outcome means the engine dropped the call without an answer, which is reported as an error
  // of its own.
  if (!outcome)
    co_return DomainError(QStringLiteral("Wendril.StreamingDiarization"), 1,
                          QStringLiteral("The diarizer models were not loaded."));
  if (outcome->ok()) {
    sortformerModels = outcome->value();
    sortformerModelName = name;
    sortformerLoadedEngine = loaded;
  }
  co_return *outcome;
}

QCoro::Task<std::shared_ptr<RecordingSessionCoordinator>> RecordingSessionFactory::makeSpeakerFilteringCoordinator() {
  // A local copy of the guarded pointer, which the lambdas below capture, so they do not depend on
  // the factory.
  QPointer<ModelManager> manager = modelManager;
  if (!manager) co_return std::shared_ptr<RecordingSessionCoordinator>();
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(manager->modelName());
  if (!row || row->backend != SpeechBackendKind::speechToolkit)
    co_return std::shared_ptr<RecordingSessionCoordinator>();

  auto log = [manager](const QString& message) {
    if (manager && manager->debugLogger) manager->debugLogger(DebugLogCategory::model, message);
  };
  const QString loadFailure = QStringLiteral("Speaker filtering diarizer failed to load: ");
  Result<std::shared_ptr<SortformerModels>> models = co_await loadSortformerModels();
  if (!models.ok()) {
    log(loadFailure + models.error().message);
    co_return std::shared_ptr<RecordingSessionCoordinator>();
  }
  QFuture<Result<std::shared_ptr<StreamingDiarizer>>> making = streamingEngine.makeStreamingDiarizer(models.value());
  co_await making;
  std::optional<Result<std::shared_ptr<StreamingDiarizer>>> made = resultOf(making);
  // Covers an abandoned call, an engine error and a success that carries a null diarizer; the log
  // line has the engine's message in the second case alone.
  if (!made || !made->ok() || !made->value()) {
    log(loadFailure + (made && !made->ok() ? made->error().message : QStringLiteral("no diarizer was made.")));
    co_return std::shared_ptr<RecordingSessionCoordinator>();
  }
  // The manager may have been destroyed while this coroutine was suspended, and it is read just
  // below.
  if (!manager) co_return std::shared_ptr<RecordingSessionCoordinator>();
  std::shared_ptr<StreamingDiarizer> diarizer = made->value();
  const DebugLogger debugLogger = manager->debugLogger;

  std::shared_ptr<SpeakerFilteringSession> session =
      SpeakerFilteringSession::make([manager](std::vector<float> samples) -> QFuture<std::optional<QString>> {
        auto promise = makeStartedPromise<std::optional<QString>>();
        // The model manager lives on the main thread; a dropped task abandons the promise,
        // which reads as no text.
        postToMainThread([manager, samples = std::move(samples), promise]() mutable {
          // Checked once more on the main thread, since the manager may go between the posting and
          // the running of this task.
          if (!manager) return fulfil(promise, std::optional<QString>());
          whenFinished(transcribeWithLoadedModel(*manager, std::move(samples)),
                       [promise](const QFuture<std::optional<QString>>& done) {
                         std::optional<std::optional<QString>> text = resultOf(done);
                         // The outer optional is empty when the call was abandoned, the inner one
                         // when there was no text; both are passed on as nothing.
                         fulfil(promise, text ? *text : std::nullopt);
                       });
        });
        return promise->future();
      });
  auto processor = std::make_shared<OrderedChunkProcessor>();

  auto coordinator = std::make_shared<RecordingSessionCoordinator>();
  // The handlers own the session, queue and diarizer through shared pointers, so these live as
  // long as the coordinator's handlers. They do not capture the coordinator itself, which would
  // make a cycle of ownership and keep it alive for good.
  coordinator->appendAudioChunkHandler = [session, processor, diarizer,
                                          debugLogger](const std::vector<float>& samples) {
    RecordingSessionCoordinator::appendSpeakerFilteredChunk(
        samples, *session, *processor, [diarizer, debugLogger](const std::vector<float>& chunk) {
          // Runs as a queued task, not on the audio thread that delivers the chunk.
          StreamingDiarization::processDiarizationChunk(chunk, *diarizer, debugLogger);
        });
  };
  coordinator->finishHandler = [session, processor, diarizer, debugLogger] {
    return RecordingSessionCoordinator::finishSpeakerFilteredRecording(
        processor, session,
        [diarizer, debugLogger] { return StreamingDiarization::collectDiarizationSpans(diarizer, debugLogger); },
        [diarizer] { diarizer->cleanup(); });
  };
  co_return coordinator;
}

}  // namespace wendril
