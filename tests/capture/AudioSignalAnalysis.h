#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace wendril::test {

// Power of one frequency in a signal (Goertzel), normalised by the sample count.
inline double tonePower(const std::vector<float>& samples, double frequency, double sampleRate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
  double previous = 0, beforePrevious = 0;
  for (const float sample : samples) {
    const double current = double(sample) + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return power / double(samples.size() * samples.size());
}

// Frequency estimated from the rising zero crossings.
inline double zeroCrossingFrequency(const std::vector<float>& samples, double sampleRate) {
  int rising = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++rising;
  }
  return double(rising) * sampleRate / double(samples.size());
}

// A sine at `frequency` of `amplitude`, `frames` frames of `channels` equal channels.
inline std::vector<float> sine(double frequency, double sampleRate, size_t frames, uint32_t channels = 1,
                               float amplitude = 0.5f, size_t firstFrame = 0) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const float v =
        amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(firstFrame + i) / sampleRate));
    for (uint32_t c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

}  // namespace wendril::test
