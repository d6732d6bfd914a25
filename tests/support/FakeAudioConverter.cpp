#include "support/FakeAudioConverter.h"

#include <cmath>

namespace wendril::test {

AudioConverterFactory FakeAudioConverterFactory::factory() {
  return [this](const AudioFormat& source, const AudioFormat& target) -> std::unique_ptr<AudioConverter> {
    {
      std::lock_guard lock(mutex);
      made.push_back(source);
    }
    if (refuse && refuse(source)) return nullptr;
    return std::make_unique<FakeAudioConverter>(*this, source, target);
  };
}

std::vector<AudioFormat> FakeAudioConverterFactory::sourcesMade() const {
  std::lock_guard lock(mutex);
  return made;
}

std::vector<uint32_t> FakeAudioConverterFactory::capacitiesAsked() const {
  std::lock_guard lock(mutex);
  return capacities;
}

FakeAudioConverter::FakeAudioConverter(FakeAudioConverterFactory& owner, const AudioFormat& source,
                                       const AudioFormat& target)
    : owner(owner), source(source), target(target) {}

bool FakeAudioConverter::convert(const AudioPCMBuffer& input, uint32_t capacity, std::vector<float>& output,
                                 QString& error) {
  {
    std::lock_guard lock(owner.mutex);
    owner.capacities.push_back(capacity);
  }
  if (owner.duringConvert) owner.duringConvert();
  if (!owner.conversionError.isEmpty()) {
    error = owner.conversionError;
    return false;
  }
  const uint32_t channels = input.format.channelCount;
  if (!input.hasFloatData()) {
    error = QStringLiteral("no float data");
    return false;
  }
  const double step = source.sampleRate / target.sampleRate;
  const auto count = uint32_t(std::floor(double(input.frameLength) / step));
  output.clear();
  for (uint32_t j = 0; j < count && j < capacity; ++j) {
    const size_t frame = size_t(double(j) * step);
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) sum += input.floatData[frame * channels + c];
    output.push_back(sum / float(channels));
  }
  return true;
}

}  // namespace wendril::test
