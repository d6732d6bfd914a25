#pragma once

#include <vector>

#include "platform/AudioConverter.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace wendril {

// Converts float audio of any rate and channel count to mono float at another rate with
// libsamplerate: the channels are averaged, then resampled. Output beyond the capacity asked
// for is kept for the next buffer, so nothing is lost at the chunk boundaries.
class LibSampleRateConverter final : public AudioConverter {
 public:
  // Null unless the target is mono float and both rates are positive and within 1:256.
  static std::unique_ptr<LibSampleRateConverter> make(const AudioFormat& source, const AudioFormat& target);
  static AudioConverterFactory factory();

  ~LibSampleRateConverter() override;

  bool convert(const AudioPCMBuffer& input, uint32_t capacity, std::vector<float>& output, QString& error) override;

 private:
  LibSampleRateConverter(const AudioFormat& source, double ratio, SRC_STATE* state);

  AudioFormat source;
  double ratio;
  SRC_STATE* state;  // null when the rates are equal
  std::vector<float> mono;
  std::vector<float> carried;
};

}  // namespace wendril
