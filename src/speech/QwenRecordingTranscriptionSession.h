#pragma once

#include <QFuture>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DebugLog.h"
#include "platform/DomainError.h"
#include "platform/Qwen3AsrStreamingRecognizer.h"
#include "speech/RecordingTranscriptionSession.h"

namespace wendril {

// Feeds the recording to the toolkit's Qwen3-ASR streaming recogniser, keeps its latest
// non-empty interim transcript and, at the finish, prefers the final one. When the stream gives
// no text, the recording is transcribed once more in one batch, since the caller does not.
class QwenRecordingTranscriptionSession final : public RecordingTranscriptionSession,
                                                public std::enable_shared_from_this<QwenRecordingTranscriptionSession> {
 public:
  // `batchFallback` transcribes the whole recording with the loaded batch recogniser; without
  // one the session keeps no copy of the audio.
  static std::shared_ptr<QwenRecordingTranscriptionSession> make(
      std::shared_ptr<Qwen3AsrStreamingRecognizer> streamingManager,
      std::optional<FullBufferTranscription> batchFallback = std::nullopt, DebugLogger debugLogger = {});

  bool allowsBatchFallback() const override { return false; }
  bool supportsConcurrentFinalization() const override { return false; }
  void appendAudioChunk(const std::vector<float>& samples) override;
  QFuture<std::optional<QString>> finishTranscription() override;
  void cancel() override;
  std::optional<DomainError> engineFailure() const override;

  const std::shared_ptr<Qwen3AsrStreamingRecognizer> streamingManager;
  const std::optional<FullBufferTranscription> batchFallback;

 private:
  QwenRecordingTranscriptionSession(std::shared_ptr<Qwen3AsrStreamingRecognizer> streamingManager,
                                    std::optional<FullBufferTranscription> batchFallback, DebugLogger debugLogger);

  void offerTranscript(const std::optional<QString>& text);
  void noteFailure(const QString& what, const DomainError& error);

  DebugLogger debugLogger;

  mutable std::mutex stateLock;
  std::optional<QString> latestTranscript;
  bool isCancelled = false;
  bool isFinishing = false;
  std::optional<QFuture<void>> appendTask;
  std::vector<float> recordedSamples;
  std::optional<DomainError> streamingFailure;
};

}  // namespace wendril
