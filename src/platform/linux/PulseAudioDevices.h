#pragma once

#include "platform/AudioDevices.h"
#include "platform/linux/PulseConnection.h"

namespace wendril {

// The PulseAudio sources as audio devices: id = source index, UID = source name, name = its
// description. Monitor sources have no input channels here: they are not microphones.
class PulseAudioDevices final : public AudioDevices {
 public:
  PulseAudioDevices();

  std::optional<std::vector<uint32_t>> deviceIDs() override;
  std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t deviceID) override;
  std::optional<QString> stringProperty(uint32_t deviceID, AudioDeviceProperty property) override;
  // The server's default source.
  std::optional<uint32_t> defaultInputDeviceID() override;

 private:
  PulseConnection connection;
};

}  // namespace wendril
