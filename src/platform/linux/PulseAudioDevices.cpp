/*
 * Each call asks the connection again and no source list is kept here, so an ID from deviceIDs()
 * may be gone by the next call, which then returns nullopt.
 */
#include "platform/linux/PulseAudioDevices.h"

namespace wendril {

PulseAudioDevices::PulseAudioDevices() : connection(QStringLiteral("Wendril")) {}

std::optional<std::vector<uint32_t>> PulseAudioDevices::deviceIDs() {
  const std::optional<std::vector<PulseSourceInfo>> sources = connection.sources();
  // An empty source list is still an answer and yields an empty vector; only a missing one yields
  // nullopt.
  if (!sources) return std::nullopt;
  std::vector<uint32_t> ids;
  ids.reserve(sources->size());
  for (const PulseSourceInfo& source : *sources) ids.push_back(source.index);
  return ids;
}

std::optional<std::vector<uint32_t>> PulseAudioDevices::inputStreamChannels(uint32_t deviceID) {
  const std::optional<PulseSourceInfo> source = connection.source(deviceID);
  if (!source) return std::nullopt;
  if (source->isMonitor) return std::vector<uint32_t>{};
  // One entry per stream, and a source counts as a single stream: stereo gives {2}, not {1, 1}.
  return std::vector<uint32_t>{source->channels};
}

std::optional<QString> PulseAudioDevices::stringProperty(uint32_t deviceID, AudioDeviceProperty property) {
  const std::optional<PulseSourceInfo> source = connection.source(deviceID);
  if (!source) return std::nullopt;
  switch (property) {
    case AudioDeviceProperty::deviceUID:
      return source->name;
    case AudioDeviceProperty::name:
      return source->description;
  }
  return std::nullopt;
}

std::optional<uint32_t> PulseAudioDevices::defaultInputDeviceID() {
  const std::optional<QString> name = connection.defaultSourceName();
  if (!name) return std::nullopt;
  // The default is known by name, so a second lookup finds its index. Monitors are not filtered
  // out, so inputStreamChannels() may be empty for the returned ID.
  const std::optional<PulseSourceInfo> source = connection.source(*name);
  if (!source) return std::nullopt;
  return source->index;
}

}  // namespace wendril
