/*
 * Bundles the PulseAudio and X11 pieces the first-run window asks for into one struct of a device
 * pointer and factories. The microphone list and the shared PulseAudio connection are made once
 * with the object, while meters, recorders and key listeners are made anew at each factory call.
 */
#include "shell/LinuxOnboardingServices.h"

#include "capture/AudioRecorder.h"
#include "input/HotkeyMonitor.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/X11KeyEventTap.h"

namespace wendril {

LinuxOnboardingServices::LinuxOnboardingServices()
    : devices(std::make_unique<PulseAudioDevices>()),
      connection(std::make_shared<PulseConnection>(QStringLiteral("Wendril setup"))) {}

LinuxOnboardingServices::~LinuxOnboardingServices() = default;

OnboardingServices LinuxOnboardingServices::services() {
  OnboardingServices result;
  result.audioDevices = devices.get();
  // The lookup holds its own share of the connection, whereas `audioDevices` above is a bare
  // pointer that ends with this object.
  std::shared_ptr<PulseConnection> pulse = connection;
  result.defaultInputDeviceID = [pulse]() -> std::optional<uint32_t> {
    const std::optional<QString> name = pulse->defaultSourceName();
    if (!name) return std::nullopt;
    const std::optional<PulseSourceInfo> source = pulse->source(*name);
    // A PulseAudio monitor source carries what the speakers play, so it counts as no default
    // microphone.
    if (!source || source->isMonitor) return std::nullopt;
    return source->index;
  };
  result.meterEngineFactory = PulseAudioEngine::factory();
  result.makeRecorder = [] {
    return std::make_unique<AudioRecorder>(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  };
  result.hotkeyMonitorFactory = [](const ChordBindings& bindings) -> std::unique_ptr<HotkeyMonitoring> {
    return std::unique_ptr<HotkeyMonitoring>(new HotkeyMonitor(std::make_shared<X11KeyEventTap>(), bindings));
  };
  return result;
}

}  // namespace wendril
