#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/AudioFormat.h"

namespace wendril {

// Converts a stream of buffers in one format to another (rate and channel count). It keeps
// its filter state from one buffer to the next and is never flushed.
class AudioConverter {
 public:
  virtual ~AudioConverter() = default;

  // Converts `input` and replaces `output` with at most `capacity` frames of the target format;
  // false with `error` set when the conversion fails.
  virtual bool convert(const AudioPCMBuffer& input, uint32_t capacity, std::vector<float>& output, QString& error) = 0;
};

// Makes a converter from `source` to `target`; null when it cannot.
using AudioConverterFactory =
    std::function<std::unique_ptr<AudioConverter>(const AudioFormat& source, const AudioFormat& target)>;

}  // namespace wendril
