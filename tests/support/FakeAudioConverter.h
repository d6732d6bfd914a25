#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/AudioConverter.h"

namespace wendril::test {

// Makes converters that average the channels and keep every (rate ÷ target rate)-th frame,
// so tests can predict each sample; records the formats and capacities asked for.
class FakeAudioConverterFactory {
 public:
  AudioConverterFactory factory();

  // Source formats for which no converter can be made.
  std::function<bool(const AudioFormat&)> refuse;
  // When set, every conversion fails with this text.
  QString conversionError;
  // Runs inside every conversion before it produces output (tests block a conversion here).
  std::function<void()> duringConvert;

  std::vector<AudioFormat> sourcesMade() const;
  std::vector<uint32_t> capacitiesAsked() const;

 private:
  friend class FakeAudioConverter;
  mutable std::mutex mutex;
  std::vector<AudioFormat> made;
  std::vector<uint32_t> capacities;
};

class FakeAudioConverter final : public AudioConverter {
 public:
  FakeAudioConverter(FakeAudioConverterFactory& owner, const AudioFormat& source, const AudioFormat& target);
  bool convert(const AudioPCMBuffer& input, uint32_t capacity, std::vector<float>& output, QString& error) override;

 private:
  FakeAudioConverterFactory& owner;
  AudioFormat source;
  AudioFormat target;
};

}  // namespace wendril::test
