#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace wendril {

class AudioRecorder;

// The microphone of one chat recording.
class ChatAudioRecorder {
 public:
  virtual ~ChatAudioRecorder() = default;
  // Starts recording; why it could not, or nothing.
  virtual std::optional<QString> start() = 0;
  // Stops and returns every sample, 16 kHz mono.
  virtual QCoro::Task<std::vector<float>> stop() = 0;
};

// A chat recorder over an audio recorder of its own, bound to `targetDeviceID`.
std::unique_ptr<ChatAudioRecorder> makeChatAudioRecorder(std::unique_ptr<AudioRecorder> recorder,
                                                         std::optional<uint32_t> targetDeviceID);

}  // namespace wendril
