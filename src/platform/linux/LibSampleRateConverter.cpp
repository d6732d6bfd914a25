#include "platform/linux/LibSampleRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace wendril {

namespace {
// Speech at 16 kHz needs no more than the fastest band-limited filter (97 dB SNR).
constexpr int converterType = SRC_SINC_FASTEST;
}  // namespace

std::unique_ptr<LibSampleRateConverter> LibSampleRateConverter::make(const AudioFormat& source,
                                                                     const AudioFormat& target) {
  if (target.channelCount != 1 || target.commonFormat != AudioCommonFormat::float32) return nullptr;
  if (source.channelCount == 0 || source.commonFormat != AudioCommonFormat::float32) return nullptr;
  if (!(source.sampleRate > 0) || !(target.sampleRate > 0) || !std::isfinite(source.sampleRate)) return nullptr;
  const double ratio = target.sampleRate / source.sampleRate;
  if (!src_is_valid_ratio(ratio)) return nullptr;
  SRC_STATE* state = nullptr;
  if (ratio != 1.0) {
    int error = 0;
    state = src_new(converterType, 1, &error);
    if (!state) return nullptr;
  }
  return std::unique_ptr<LibSampleRateConverter>(new LibSampleRateConverter(source, ratio, state));
}

AudioConverterFactory LibSampleRateConverter::factory() {
  return [](const AudioFormat& source, const AudioFormat& target) -> std::unique_ptr<AudioConverter> {
    return make(source, target);
  };
}

LibSampleRateConverter::LibSampleRateConverter(const AudioFormat& source, double ratio, SRC_STATE* state)
    : source(source), ratio(ratio), state(state) {}

LibSampleRateConverter::~LibSampleRateConverter() {
  if (state) src_delete(state);
}

bool LibSampleRateConverter::convert(const AudioPCMBuffer& input, uint32_t capacity, std::vector<float>& output,
                                     QString& error) {
  const uint32_t channels = input.format.channelCount;
  if (channels != source.channelCount || input.format.sampleRate != source.sampleRate) {
    error = QStringLiteral("The buffer's format differs from the converter's source format.");
    return false;
  }
  if (!input.hasFloatData()) {
    error = QStringLiteral("The buffer holds no float samples.");
    return false;
  }
  const uint32_t frames = input.frameLength;
  mono.resize(frames);
  const float* in = input.floatData.data();
  if (channels == 1) {
    std::copy(in, in + frames, mono.begin());
  } else {
    for (uint32_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (uint32_t c = 0; c < channels; ++c) sum += in[size_t(i) * channels + c];
      mono[i] = sum / float(channels);
    }
  }

  if (!state) {
    carried.insert(carried.end(), mono.begin(), mono.end());
  } else {
    // Room for everything this buffer can produce, plus the filter's rounding.
    const size_t room = size_t(std::ceil(double(frames) * ratio)) + 16;
    size_t used = 0;
    while (used < frames) {
      const size_t start = carried.size();
      carried.resize(start + room);
      SRC_DATA data{};
      data.data_in = mono.data() + used;
      data.input_frames = long(frames - used);
      data.data_out = carried.data() + start;
      data.output_frames = long(room);
      data.end_of_input = 0;
      data.src_ratio = ratio;
      const int status = src_process(state, &data);
      carried.resize(start + size_t(data.output_frames_gen));
      if (status != 0) {
        error = QString::fromUtf8(src_strerror(status));
        return false;
      }
      if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
      used += size_t(data.input_frames_used);
    }
  }

  const size_t count = std::min<size_t>(capacity, carried.size());
  output.assign(carried.begin(), carried.begin() + ptrdiff_t(count));
  carried.erase(carried.begin(), carried.begin() + ptrdiff_t(count));
  return true;
}

}  // namespace wendril
