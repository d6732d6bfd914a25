#pragma once

#include <optional>
#include <vector>

#include "platform/AudioDevices.h"

namespace wendril::test {

// A device list set up by the test; a field left nullopt reads as a failed call.
class FakeAudioDevices final : public AudioDevices {
 public:
  struct Device {
    uint32_t id = 0;
    std::optional<std::vector<uint32_t>> inputChannels = std::vector<uint32_t>{1};
    std::optional<QString> uid;
    std::optional<QString> name;
  };

  // A connected microphone with one input channel.
  static Device microphone(uint32_t id, const QString& uid, const QString& name = QStringLiteral("Microphone")) {
    return Device{id, std::vector<uint32_t>{1}, uid, name};
  }

  std::optional<std::vector<uint32_t>> deviceIDs() override {
    if (listFails) return std::nullopt;
    std::vector<uint32_t> ids;
    for (const Device& device : devices) ids.push_back(device.id);
    return ids;
  }
  std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t deviceID) override {
    const Device* device = find(deviceID);
    return device ? device->inputChannels : std::nullopt;
  }
  std::optional<QString> stringProperty(uint32_t deviceID, AudioDeviceProperty property) override {
    const Device* device = find(deviceID);
    if (!device) return std::nullopt;
    return property == AudioDeviceProperty::deviceUID ? device->uid : device->name;
  }

  std::optional<uint32_t> defaultInputDeviceID() override { return defaultInput; }

  std::vector<Device> devices;
  std::optional<uint32_t> defaultInput;
  bool listFails = false;

 private:
  const Device* find(uint32_t id) const {
    for (const Device& device : devices) {
      if (device.id == id) return &device;
    }
    return nullptr;
  }
};

}  // namespace wendril::test
