#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/DebugLog.h"
#include "speech/FutureCallbacks.h"
#include "speech/RecordingTranscriptionSession.h"

namespace wendril {

// Cuts the recording into overlapping chunks while the user speaks, transcribes each as soon as
// it is complete, puts the texts back in recording order and drops the words the overlap made
// both neighbours say.
class ChunkedRecordingTranscriptionSession final
    : public RecordingTranscriptionSession,
      public std::enable_shared_from_this<ChunkedRecordingTranscriptionSession> {
 public:
  static constexpr qint64 defaultChunkSizeSamples = 17920;
  static constexpr qint64 defaultShiftSamples = 8960;
  static constexpr qint64 tailWordCount = 10;
  static constexpr qsizetype maximumOverlapWords = 8;

  // Transcribes one chunk; callable from any thread; nothing when there is no text.
  using ChunkTranscriber = FullBufferTranscription;

  // Sizes below 1 are raised to 1.
  static std::shared_ptr<ChunkedRecordingTranscriptionSession> make(qint64 chunkSizeSamples, qint64 shiftSamples,
                                                                    ChunkTranscriber transcribeChunk);

  bool allowsBatchFallback() const override { return true; }
  bool supportsConcurrentFinalization() const override { return false; }
  void appendAudioChunk(const std::vector<float>& samples) override;
  QFuture<std::optional<QString>> finishTranscription() override;
  void cancel() override;

  // `text` without its leading words that repeat the end of `previousTail` (at most eight,
  // compared case-insensitively, split at spaces only).
  static QString mergeOverlap(const QString& previousTail, const QString& text);

  const qint64 chunkSizeSamples;
  const qint64 shiftSamples;
  const ChunkTranscriber transcribeChunk;

 private:
  ChunkedRecordingTranscriptionSession(qint64 chunkSizeSamples, qint64 shiftSamples, ChunkTranscriber transcribeChunk);

  struct ChunkJob {
    qint64 index;
    std::vector<float> samples;
  };

  std::vector<ChunkJob> extractReadyChunks();
  void drainCompletedChunks();
  std::optional<QString> finalTranscript() const;
  // Hands the chunks to the transcriber from the pool, after the chunks cut before them.
  void startTranscription(std::vector<ChunkJob> jobs, QFuture<void> previousStart, SharedPromise<void> started);
  // Under stateLock: the start of the chunks cut before, and the promise of the next start.
  std::pair<QFuture<void>, SharedPromise<void>> chainStart();
  void recordChunkText(qint64 index, std::optional<QString> text);

  mutable std::mutex stateLock;
  std::vector<float> bufferedSamples;
  QString previousTail;
  QStringList transcriptSegments;
  std::map<qint64, QString> pendingChunkTranscripts;
  qint64 nextEnqueuedChunkIndex = 0;
  qint64 nextTranscriptChunkIndex = 0;
  bool isCancelled = false;
  bool isFinishing = false;
  // Chunks handed to the transcriber whose text has not been recorded (or dropped) yet.
  int chunksInFlight = 0;
  std::vector<SharedPromise<std::optional<QString>>> finishWaiters;
  std::optional<QFuture<void>> lastStart;
};

}  // namespace wendril
