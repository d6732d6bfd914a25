#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace wendril {

// How one sample is stored.
enum class AudioCommonFormat { float32, int16 };

// A PCM stream format: rate, channels and sample layout.
struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;
  AudioCommonFormat commonFormat = AudioCommonFormat::float32;
  bool interleaved = true;

  // A short human-readable rendering for diagnostics.
  QString description() const;

  bool operator==(const AudioFormat&) const = default;
};

// One buffer of PCM audio as a tap delivers it.
struct AudioPCMBuffer {
  AudioFormat format;
  uint32_t frameLength = 0;
  // frameLength × channelCount 32-bit float samples, frame by frame; empty when the buffer
  // does not carry float samples.
  std::vector<float> floatData;

  bool hasFloatData() const {
    return format.channelCount > 0 && floatData.size() >= size_t(frameLength) * format.channelCount;
  }
};

}  // namespace wendril
