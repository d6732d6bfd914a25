#pragma once

#include <QFuture>
#include <functional>
#include <memory>

#include "platform/ModelHubClient.h"
#include "platform/SpeechToolkitEngine.h"
#include "platform/StreamingSpeechEngine.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// The diariser's two models, on disk (absolute paths).
struct DiarizationModelFiles {
  QString segmentation;
  QString embedding;

  bool operator==(const DiarizationModelFiles&) const = default;
};

// The streaming side of the speech toolkit in the speech engine host. The toolkit only transcribes
// and diarises whole buffers, so the streaming recognisers run over its batch recognisers and the
// streaming diariser gathers its chunks and diarises them all when its timeline is asked for; its
// segments count frames of `frameSeconds`.
class HostStreamingSpeechEngine final : public StreamingSpeechEngine {
 public:
  // Gives the diariser's model files, fetching what is missing; may be called from any thread.
  using FetchDiarizationModels = std::function<QFuture<Result<DiarizationModelFiles>>()>;

  HostStreamingSpeechEngine(std::shared_ptr<EngineHostClient> speechHost, SpeechToolkitEngine& toolkit,
                            FetchDiarizationModels fetchDiarizationModels);

  std::shared_ptr<SlidingWindowRecognizer> makeSlidingWindowRecognizer(
      std::shared_ptr<ParakeetModels> models, const SlidingWindowConfiguration& configuration) override;
  std::shared_ptr<Qwen3AsrStreamingRecognizer> makeQwen3AsrStreamingRecognizer(
      std::shared_ptr<Qwen3AsrRecognizer> recognizer, const Qwen3AsrStreamingConfiguration& configuration) override;
  QFuture<Result<std::shared_ptr<SortformerModels>>> loadSortformerModels() override;
  QFuture<Result<std::shared_ptr<StreamingDiarizer>>> makeStreamingDiarizer(
      std::shared_ptr<SortformerModels> models) override;

  static constexpr float frameSeconds = 0.01f;
  // The diariser's stretches in frames: speaker after speaker, each one's in time order.
  static QList<DiarizerSpeakerSegment> speakerFrames(const QList<SpeakerSegment>& segments);
  DiarizerConfig diarizer;

 private:
  std::shared_ptr<EngineHostClient> speechHost;
  SpeechToolkitEngine& toolkit;
  FetchDiarizationModels fetchDiarizationModels;
};

// Where the diariser's models come from on the model hub and where they are kept: each
// repository's files in a folder named after the repository, below `cacheFolder`.
class DiarizationModelSource {
 public:
  static DiarizationModelFiles files(const QString& cacheFolder);
  // Downloads the files that are missing, then gives them all. Call on the hub's thread.
  static QFuture<Result<DiarizationModelFiles>> fetch(ModelHubClient& hub, const QString& cacheFolder);
};

}  // namespace wendril
