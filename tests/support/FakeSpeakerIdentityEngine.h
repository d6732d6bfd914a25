/*
 * Lets a test script speech detection and voice prints without any model. By default, loading
 * through the engine hands out a diarizer that writes to the engine's log, so one log shows the
 * order of calls across both. Each object keeps copies of its audio under its own mutex, and the
 * default replies do not depend on that audio.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/SpeakerIdentityEngine.h"
#include "support/FakeEngineCalls.h"

namespace wendril::test {

// Computes voice prints from scripted replies and keeps the audio it was given. Logs
// "offlineDiarizer.embedding".
class FakeOfflineDiarizer final : public OfflineDiarizer {
 public:
  explicit FakeOfflineDiarizer(std::shared_ptr<EngineCallLog> log) : log(std::move(log)) {}

  QFuture<Result<std::vector<float>>> speakerEmbedding(const std::vector<float>& samples) override {
    log->record(QStringLiteral("offlineDiarizer.embedding"));
    {
      std::lock_guard lock(mutex);
      embedded.push_back(samples);
    }
    return embeddingReplies.next();
  }
  std::vector<std::vector<float>> embeddedAudio() const {
    std::lock_guard lock(mutex);
    return embedded;
  }

  // No automatic reply is installed here, unlike for the engine's replies.
  ScriptedReplies<std::vector<float>> embeddingReplies;
  std::shared_ptr<EngineCallLog> log;

 private:
  mutable std::mutex mutex;
  std::vector<std::vector<float>> embedded;
};

// Detects speech and makes offline diarizers from scripted replies (no speech and a fresh
// diarizer by default). Logs "vad.detect" and "offlineDiarizer.load".
class FakeSpeakerIdentityEngine final : public SpeakerIdentityEngine {
 public:
  explicit FakeSpeakerIdentityEngine(std::shared_ptr<EngineCallLog> log = std::make_shared<EngineCallLog>())
      : log(std::move(log)) {
    detectReplies.setAutomatic([] { return Result<QList<VoiceActivitySegment>>(QList<VoiceActivitySegment>()); });
    diarizerReplies.setAutomatic([this] {
      // Inside this lambda, log alone would name the constructor's parameter, so this->log is
      // needed to reach the member.
      auto diarizer = std::make_shared<FakeOfflineDiarizer>(this->log);
      // This is the mutex that also guards detected, and it is not recursive, so next() must not
      // be called with it held.
      std::lock_guard lock(mutex);
      lastDiarizer = diarizer;
      return Result<std::shared_ptr<OfflineDiarizer>>(diarizer);
    });
  }

  QFuture<Result<QList<VoiceActivitySegment>>> detectSpeechSegments(const std::vector<float>& samples) override {
    log->record(QStringLiteral("vad.detect"));
    {
      std::lock_guard lock(mutex);
      detected.push_back(samples);
    }
    return detectReplies.next();
  }
  QFuture<Result<std::shared_ptr<OfflineDiarizer>>> loadOfflineDiarizer() override {
    log->record(QStringLiteral("offlineDiarizer.load"));
    return diarizerReplies.next();
  }

  std::vector<std::vector<float>> detectedAudio() const {
    std::lock_guard lock(mutex);
    return detected;
  }

  std::shared_ptr<EngineCallLog> log;
  ScriptedReplies<QList<VoiceActivitySegment>> detectReplies;
  ScriptedReplies<std::shared_ptr<OfflineDiarizer>> diarizerReplies;
  // Null until the automatic reply first makes a diarizer; a scripted reply leaves it alone. It
  // shares ownership, so the diarizer stays alive here after the caller drops it, until another
  // automatic load replaces it.
  std::shared_ptr<FakeOfflineDiarizer> lastDiarizer;

 private:
  mutable std::mutex mutex;
  std::vector<std::vector<float>> detected;
};

}  // namespace wendril::test
