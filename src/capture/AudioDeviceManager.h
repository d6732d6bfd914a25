#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/AudioInputDevice.h"
#include "platform/AudioDevices.h"

namespace wendril {

class SettingsStore;

// Lists the input devices and resolves the user's stored microphone choice. Stateless:
// every call asks the system and the settings afresh, so plugged or removed devices are seen
// on the next call.
class AudioDeviceManager final {
 public:
  AudioDeviceManager() = delete;

  static inline const QString selectedInputDeviceUIDKey = QStringLiteral("selectedInputDeviceUID");
  // Older installations stored the numeric device id; read for the migration only.
  static inline const QString legacySelectedInputDeviceIDKey = QStringLiteral("selectedInputDeviceID");

  // Devices with at least one input channel and a UID, in the system's order; empty when the
  // device list cannot be read.
  static std::vector<AudioInputDevice> inputDevices(AudioDevices& system);
  // A string property of a device; nullopt when it cannot be read.
  static std::optional<QString> stringProperty(AudioDevices& system, uint32_t deviceID, AudioDeviceProperty property);
  // The stored choice's UID when present and not empty.
  static std::optional<QString> storedInputDeviceUID(const SettingsStore& defaults);
  // The id of the chosen device when it is connected now; nullopt means the system default
  // input. Migrates the older id key to the UID key once.
  static std::optional<uint32_t> selectedInputDeviceID(AudioDevices& system, SettingsStore& defaults);
};

}  // namespace wendril
