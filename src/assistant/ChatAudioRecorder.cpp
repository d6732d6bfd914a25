/*
 * Adapts an AudioRecorder to the chat recorder interface, owning it and reducing a start error to
 * its localized description. The factory sets the target device and binds it before wrapping the
 * recorder, so both are done before start() can be called on the result.
 */
#include "assistant/ChatAudioRecorder.h"

#include "capture/AudioRecorder.h"

namespace wendril {

namespace {

class OwnedAudioRecorder final : public ChatAudioRecorder {
 public:
  explicit OwnedAudioRecorder(std::unique_ptr<AudioRecorder> recorder) : recorder(std::move(recorder)) {}

  std::optional<QString> start() override {
    if (auto error = recorder->start()) return error->localizedDescription();
    return std::nullopt;
  }
  QCoro::Task<std::vector<float>> stop() override { return recorder->stop(); }

 private:
  std::unique_ptr<AudioRecorder> recorder;
};

}  // namespace

std::unique_ptr<ChatAudioRecorder> makeChatAudioRecorder(std::unique_ptr<AudioRecorder> recorder,
                                                         std::optional<uint32_t> targetDeviceID) {
  // The recorder is dereferenced at once, so it must not be null.
  recorder->targetDeviceID = targetDeviceID;
  recorder->bindTargetDevice();
  return std::make_unique<OwnedAudioRecorder>(std::move(recorder));
}

}  // namespace wendril
