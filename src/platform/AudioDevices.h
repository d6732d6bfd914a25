#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace wendril {

// String properties of an audio device.
enum class AudioDeviceProperty {
  deviceUID,  // persistent identifier that survives reboots and reconnection
  name,       // what the system shows to the user
};

// The system's audio devices, read afresh on every call. Device ids are valid while the
// device stays connected.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // Ids of every audio device in the system's order; nullopt when the list cannot be read.
  virtual std::optional<std::vector<uint32_t>> deviceIDs() = 0;
  // Channel counts of the device's input stream buffers (empty for a device without input);
  // nullopt when the configuration cannot be read.
  virtual std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t deviceID) = 0;
  // A string property of the device; nullopt when it cannot be read.
  virtual std::optional<QString> stringProperty(uint32_t deviceID, AudioDeviceProperty property) = 0;
  // The system's default input device; nullopt when none is set or it cannot be read.
  virtual std::optional<uint32_t> defaultInputDeviceID() { return std::nullopt; }
};

}  // namespace wendril
