/*
 * Pushes generated signals through LibSampleRateConverter and checks the 16 kHz mono float output
 * for length, level, channel mixing and order. One converter carries state from buffer to buffer,
 * so the signal tests feed it a continuous second in small pieces and measure the joined result.
 * Further tests cover output beyond the caller's capacity, and formats or buffers that must be
 * refused.
 */
#include <gtest/gtest.h>

#include "AudioSignalAnalysis.h"
#include "platform/linux/LibSampleRateConverter.h"

using namespace wendril;
using wendril::test::sine;
using wendril::test::tonePower;

namespace {

const AudioFormat target{16000, 1, AudioCommonFormat::float32, false};

AudioFormat source(double rate, uint32_t channels) {
  return AudioFormat{rate, channels, AudioCommonFormat::float32, true};
}

AudioPCMBuffer buffer(const AudioFormat& format, std::vector<float> data) {
  AudioPCMBuffer b;
  b.format = format;
  // Frames are samples divided by channels: 1920 stereo samples make 960 frames. The channel count
  // must not be zero here.
  b.frameLength = uint32_t(data.size() / format.channelCount);
  b.floatData = std::move(data);
  return b;
}

// Feeds one second in 20 ms buffers with the recorder's capacities and returns the output.
std::vector<float> convertOneSecond(AudioConverter& converter, const AudioFormat& format,
                                    const std::function<std::vector<float>(size_t frames, size_t first)>& signal) {
  const uint32_t frames = uint32_t(format.sampleRate * 0.02);
  // At 48000 Hz a buffer has 960 frames, which become 320 output samples, so the capacity is 321.
  // The extra one leaves room for a buffer that yields a sample more than the exact ratio.
  const uint32_t capacity = uint32_t(16000.0 / format.sampleRate * frames) + 1;
  std::vector<float> out;
  // The start position goes to the signal function so that the wave continues across buffers;
  // restarting its phase each time would add clicks to the measured spectrum.
  for (size_t first = 0; first < size_t(format.sampleRate); first += frames) {
    std::vector<float> chunk;
    QString error;
    // ASSERT_TRUE would not compile here, because it returns nothing from a function that has to
    // return a vector.
    EXPECT_TRUE(converter.convert(buffer(format, signal(frames, first)), capacity, chunk, error))
        << error.toStdString();
    EXPECT_LE(chunk.size(), capacity);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace

TEST(LibSampleRateConverter, ResamplesAnyRateAndChannelCountToSixteenKilohertzMono) {
  struct Case {
    double rate;
    uint32_t channels;
  };
  for (const Case c : {Case{48000, 2}, Case{48000, 1}, Case{44100, 2}, Case{22050, 1}, Case{96000, 4}}) {
    const AudioFormat format = source(c.rate, c.channels);
    auto converter = LibSampleRateConverter::make(format, target);
    ASSERT_TRUE(converter) << c.rate;
    const std::vector<float> out = convertOneSecond(*converter, format, [&](size_t frames, size_t first) {
      return sine(1000, c.rate, frames, c.channels, 0.5f, first);
    });
    // One second in gives one second out, less what the filter still holds.
    EXPECT_GE(out.size(), 15900u) << c.rate << " Hz, " << c.channels << " ch";
    EXPECT_LE(out.size(), 16000u) << c.rate << " Hz, " << c.channels << " ch";
    // Drops the first 1000 samples, 62.5 ms, so that the filter's start does not disturb the
    // measurement.
    const std::vector<float> settled(out.begin() + 1000, out.end());
    // The expected power is the amplitude squared over four: 0.5 * 0.5 / 4 = 0.0625.
    EXPECT_NEAR(tonePower(settled, 1000, 16000), 0.0625, 0.005) << "a 0.5 sine keeps its level";
    EXPECT_LT(tonePower(settled, 3000, 16000), 1e-5);
  }
}

TEST(LibSampleRateConverter, AveragesTheChannels) {
  const AudioFormat stereo = source(48000, 2);
  auto converter = LibSampleRateConverter::make(stereo, target);
  ASSERT_TRUE(converter);
  const std::vector<float> out = convertOneSecond(*converter, stereo, [](size_t frames, size_t first) {
    std::vector<float> left = sine(500, 48000, frames, 1, 0.8f, first);
    std::vector<float> data;
    // Interleaves the tone with a silent right channel. Averaging gives amplitude 0.4 and power
    // 0.04, whereas summing the channels or taking only the left one would give 0.16.
    for (const float l : left) data.insert(data.end(), {l, 0.0f});
    return data;
  });
  const std::vector<float> settled(out.begin() + 1000, out.end());
  EXPECT_NEAR(tonePower(settled, 500, 16000), 0.04, 0.004) << "half of a 0.8 sine";
}

// With equal rates the samples pass through unchanged, so exact comparison works. The first call
// takes 320 samples and returns 100; the second adds one and returns the 220 held back, then the
// new one. It also shows that each call replaces the contents of out.
TEST(LibSampleRateConverter, KeepsWhatExceedsTheCapacityForTheNextBuffer) {
  const AudioFormat mono16k = source(16000, 1);
  auto converter = LibSampleRateConverter::make(mono16k, target);
  ASSERT_TRUE(converter);
  std::vector<float> in(320);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) / 1000.0f;

  std::vector<float> out;
  QString error;
  ASSERT_TRUE(converter->convert(buffer(mono16k, in), 100, out, error));
  EXPECT_EQ(out, std::vector<float>(in.begin(), in.begin() + 100));
  ASSERT_TRUE(converter->convert(buffer(mono16k, {0.5f}), 1000, out, error));
  std::vector<float> rest(in.begin() + 100, in.end());
  rest.push_back(0.5f);
  EXPECT_EQ(out, rest);
}

TEST(LibSampleRateConverter, RefusesWhatItCannotConvert) {
  EXPECT_FALSE(LibSampleRateConverter::make(source(48000, 1), source(16000, 2)));
  EXPECT_FALSE(LibSampleRateConverter::make(source(0, 1), target));
  EXPECT_FALSE(LibSampleRateConverter::make(source(48000, 0), target));
  // Going from 10 Hz to 16000 Hz is a factor of 1600, past libsamplerate's limit of 256.
  EXPECT_FALSE(LibSampleRateConverter::make(source(10, 1), target)) << "beyond 1:256";
  AudioFormat int16 = source(48000, 1);
  int16.commonFormat = AudioCommonFormat::int16;
  EXPECT_FALSE(LibSampleRateConverter::make(int16, target));

  auto converter = LibSampleRateConverter::make(source(48000, 1), target);
  ASSERT_TRUE(converter);
  std::vector<float> out;
  QString error;
  // A converter is bound to the source format it was made for, so a 44100 Hz buffer fails and sets
  // the error text.
  EXPECT_FALSE(converter->convert(buffer(source(44100, 1), std::vector<float>(882)), 321, out, error));
  EXPECT_FALSE(error.isEmpty());
  AudioPCMBuffer empty = buffer(source(48000, 1), std::vector<float>(960));
  // frameLength still says 960, so the buffer promises frames it has no samples for and must be
  // refused before anything is read.
  empty.floatData.clear();
  EXPECT_FALSE(converter->convert(empty, 321, out, error));
}
