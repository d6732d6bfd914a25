/*
 * Plays a streaming diarizer that does no analysis: chunks are logged and copied under a mutex,
 * while the timeline comes from its own script. By default chunks succeed and the timeline is
 * empty, however much audio was fed.
 */
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/StreamingDiarizer.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Takes chunks and gives a timeline from scripted replies (held calls wait for the test). Logs
// "diarizer.chunk", "diarizer.timeline" and "diarizer.cleanup".
class FakeStreamingDiarizer final : public StreamingDiarizer {
 public:
  explicit FakeStreamingDiarizer(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>())
      : log(std::move(log)) {
    processReplies.setAutomatic([] { return Result<void>(); });
    timelineReplies.setAutomatic([] { return Result<QList<DiarizerSpeakerSegment>>(QList<DiarizerSpeakerSegment>()); });
  }

  QFuture<Result<void>> processChunk(const std::vector<float>& samples) override {
    log->record(QStringLiteral("diarizer.chunk"));
    {
      // The lock ends before next(), so processedChunks() can be called from another thread while
      // a reply is being taken.
      std::lock_guard lock(mutex);
      processed.push_back(samples);
    }
    return processReplies.next();
  }
  QFuture<Result<QList<DiarizerSpeakerSegment>>> finalizeTimeline() override {
    log->record(QStringLiteral("diarizer.timeline"));
    return timelineReplies.next();
  }
  // Answers at once and leaves processed as it is, so a test can still check the chunks
  // afterwards.
  QFuture<void> cleanup() override {
    log->record(QStringLiteral("diarizer.cleanup"));
    return QtFuture::makeReadyFuture();
  }

  std::vector<std::vector<float>> processedChunks() const {
    std::lock_guard lock(mutex);
    return processed;
  }

  ScriptedReplies<void> processReplies;
  ScriptedReplies<QList<DiarizerSpeakerSegment>> timelineReplies;
  std::shared_ptr<EngineCallLog> log;

 private:
  mutable std::mutex mutex;
  std::vector<std::vector<float>> processed;
};

}  // namespace wendril::test
