#pragma once

#include <QString>
#include <memory>

#include "platform/SpeakerIdentityEngine.h"
#include "platform/linux/EngineHostClient.h"
#include "platform/linux/HostStreamingSpeechEngine.h"

namespace wendril {

// Voice activity and speaker embeddings in the speech engine host. Every detection loads a fresh
// Silero detector and unloads it afterwards; the offline diarizer computes voice prints with the
// speaker-embedding model of the diariser's model set.
class HostSpeakerIdentityEngine final : public SpeakerIdentityEngine {
 public:
  HostSpeakerIdentityEngine(std::shared_ptr<EngineHostClient> speechHost, QString sileroModel,
                            HostStreamingSpeechEngine::FetchDiarizationModels fetchDiarizationModels);

  QFuture<Result<QList<VoiceActivitySegment>>> detectSpeechSegments(const std::vector<float>& samples) override;
  QFuture<Result<std::shared_ptr<OfflineDiarizer>>> loadOfflineDiarizer() override;

  // The Silero model that the engine host's packages ship.
  static QString defaultSileroModel();

  VadConfig detector;
  int embeddingThreads = 1;

 private:
  std::shared_ptr<EngineHostClient> speechHost;
  QString sileroModel;
  HostStreamingSpeechEngine::FetchDiarizationModels fetchDiarizationModels;
};

}  // namespace wendril
