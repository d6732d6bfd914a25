#pragma once

#include <memory>

#include "onboarding/OnboardingServices.h"

namespace wendril {

class PulseAudioDevices;
class PulseConnection;

// The first-run window's desktop pieces: microphones and the meter through PulseAudio, the
// try-it recorder, and an X11 key listener of its own for the try-it chord.
class LinuxOnboardingServices {
 public:
  LinuxOnboardingServices();
  ~LinuxOnboardingServices();
  LinuxOnboardingServices(const LinuxOnboardingServices&) = delete;
  LinuxOnboardingServices& operator=(const LinuxOnboardingServices&) = delete;

  // Valid while this object lives.
  OnboardingServices services();

 private:
  std::unique_ptr<PulseAudioDevices> devices;
  std::shared_ptr<PulseConnection> connection;
};

}  // namespace wendril
