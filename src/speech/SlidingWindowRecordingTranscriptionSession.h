#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DebugLog.h"
#include "platform/DomainError.h"
#include "platform/ParakeetModels.h"
#include "platform/Result.h"
#include "platform/SlidingWindowRecognizer.h"
#include "platform/StreamingSpeechEngine.h"
#include "speech/FutureCallbacks.h"
#include "speech/RecordingTranscriptionSession.h"
#include "speech/StreamingRecordingHandle.h"

namespace wendril {

// Keeps a copy of the recording and, when there is no full-buffer pass, streams it to the
// toolkit's sliding-window recogniser; at the finish, runs the full-buffer pass (when there is
// one) beside the recogniser's finish and prefers its text. With a full-buffer pass nothing is
// streamed: its text would be thrown away, and on one engine its windows would delay that pass.
class SlidingWindowRecordingTranscriptionSession final
    : public RecordingTranscriptionSession,
      public std::enable_shared_from_this<SlidingWindowRecordingTranscriptionSession> {
 public:
  // Starts a recogniser; called once, at creation.
  using MakeHandle = std::function<QFuture<Result<StreamingRecordingHandle>>()>;

  static std::shared_ptr<SlidingWindowRecordingTranscriptionSession> make(
      std::optional<FullBufferTranscription> fullBufferTranscription, MakeHandle makeHandle,
      DebugLogger debugLogger = {});

  bool allowsBatchFallback() const override { return !fullBufferTranscription.has_value(); }
  bool supportsConcurrentFinalization() const override { return true; }
  void appendAudioChunk(const std::vector<float>& samples) override;
  QFuture<std::optional<QString>> finishTranscription() override;
  void cancel() override;
  std::optional<DomainError> engineFailure() const override;

  // Starts a recogniser over the loaded models for the microphone; the engine must outlive it.
  static MakeHandle recognizerStarter(StreamingSpeechEngine& engine, std::shared_ptr<ParakeetModels> models,
                                      SlidingWindowConfiguration configuration);

  const std::optional<FullBufferTranscription> fullBufferTranscription;

 private:
  SlidingWindowRecordingTranscriptionSession(std::optional<FullBufferTranscription> fullBufferTranscription,
                                             MakeHandle makeHandle, DebugLogger debugLogger);

  void finishWithHandle(StreamingRecordingHandle handle, std::vector<float> samples,
                        SharedPromise<std::optional<QString>> promise);
  void finishWithoutRecognizer(const DomainError& error, std::vector<float> samples,
                               SharedPromise<std::optional<QString>> promise);
  // Runs the handle's cleanup unless it already ran, then `done`.
  void cleanupOnce(const StreamingRecordingHandle& handle, std::function<void()> done);
  QFuture<void> currentAppendTask();
  void noteFailure(const QString& what, const DomainError& error);

  QFuture<Result<StreamingRecordingHandle>> handleTask;
  DebugLogger debugLogger;

  mutable std::mutex stateLock;
  bool isCancelled = false;
  bool isFinishing = false;
  bool didCleanup = false;
  std::optional<QFuture<void>> appendTask;
  std::vector<float> bufferedSamples;
  std::optional<DomainError> streamingFailure;
};

}  // namespace wendril
