/*
 * Turns the system's raw device ids into a list of usable inputs and matches the stored choice
 * against that list. A stored UID decides alone; only without one is the older numeric id tried,
 * and a match there is written back as a UID, so later calls take the first path.
 */
#include "capture/AudioDeviceManager.h"

#include <limits>

#include "core/SettingsStore.h"

namespace wendril {

std::vector<AudioInputDevice> AudioDeviceManager::inputDevices(AudioDevices& system) {
  std::vector<AudioInputDevice> devices;
  const std::optional<std::vector<uint32_t>> ids = system.deviceIDs();
  if (!ids) return devices;
  for (const uint32_t id : *ids) {
    const std::optional<std::vector<uint32_t>> buffers = system.inputStreamChannels(id);
    if (!buffers || buffers->empty()) continue;
    // Summed in 64 bits so that large 32-bit counts cannot wrap round to 0 and hide a device.
    uint64_t channels = 0;
    for (const uint32_t count : *buffers) channels += count;
    if (channels == 0) continue;  // output-only devices
    const std::optional<QString> uid = stringProperty(system, id, AudioDeviceProperty::deviceUID);
    if (!uid || uid->isEmpty()) continue;
    const std::optional<QString> name = stringProperty(system, id, AudioDeviceProperty::name);
    if (!name) continue;
    devices.push_back(AudioInputDevice{id, *uid, *name});
  }
  return devices;
}

std::optional<QString> AudioDeviceManager::stringProperty(AudioDevices& system, uint32_t deviceID,
                                                          AudioDeviceProperty property) {
  return system.stringProperty(deviceID, property);
}

std::optional<QString> AudioDeviceManager::storedInputDeviceUID(const SettingsStore& defaults) {
  const std::optional<QString> uid = defaults.optionalString(selectedInputDeviceUIDKey);
  if (!uid || uid->isEmpty()) return std::nullopt;
  return uid;
}

std::optional<uint32_t> AudioDeviceManager::selectedInputDeviceID(AudioDevices& system, SettingsStore& defaults) {
  const std::vector<AudioInputDevice> devices = inputDevices(system);

  // An empty stored UID counts as none, so the older key below still gets its turn.
  if (const std::optional<QString> uid = storedInputDeviceUID(defaults)) {
    for (const AudioInputDevice& device : devices) {
      if (device.uid == *uid) return device.id;
    }
    return std::nullopt;  // not connected now: the default input, the choice stays stored
  }

  const QVariant legacy = defaults.value(legacySelectedInputDeviceIDKey);
  if (!legacy.isValid()) return std::nullopt;
  bool ok = false;
  const qlonglong legacyID = legacy.toLongLong(&ok);
  // The range check must precede the narrowing cast: 4294967296 would become 0 and 4294967297
  // would become 1, another device's possible id.
  if (!ok || legacyID <= 0 || legacyID > qlonglong(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  for (const AudioInputDevice& device : devices) {
    if (device.id == uint32_t(legacyID)) {
      // Written only after a match with a connected device; otherwise the settings stay untouched
      // and a later call tries again.
      defaults.setValue(selectedInputDeviceUIDKey, device.uid);
      return device.id;
    }
  }
  return std::nullopt;
}

}  // namespace wendril
