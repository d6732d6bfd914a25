/*
 * Checks the conversion between float samples and 16-bit mono WAV bytes, in both directions. The
 * helpers build a file from the inside out: sample bytes or a format body go into a chunk, and the
 * chunks into a RIFF container. Each part can thus be bent on its own while the rest stays well
 * formed. Encoding is compared byte for byte with such parts, and decoding is fed variants that
 * must be accepted or refused. A last test covers headerless float data.
 */
#include <gtest/gtest.h>

#include <QtEndian>
#include <cmath>
#include <limits>

#include "capture/AudioRecorder.h"
#include "capture/WavCodec.h"

using namespace wendril;

namespace {

QByteArray u32(uint32_t v) {
  QByteArray b(4, '\0');
  qToLittleEndian<quint32>(v, b.data());
  return b;
}

QByteArray u16(uint16_t v) {
  QByteArray b(2, '\0');
  qToLittleEndian<quint16>(v, b.data());
  return b;
}

// Builds one RIFF chunk: id, little-endian size, body. A body of odd length gets a zero pad byte
// that the size leaves out, so 5 bytes are written as 6 and declared as 5. Passing claimedSize
// makes the header lie about the body and also drops the padding, which the malformed cases rely
// on.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<uint32_t> claimedSize = std::nullopt) {
  QByteArray out(id, 4);
  out += u32(claimedSize.value_or(uint32_t(body.size())));
  out += body;
  if (body.size() % 2 != 0 && !claimedSize) out += '\0';
  return out;
}

// The byte rate and block size are derived from the other fields, so a changed argument still
// gives a consistent body. The defaults give 16000 * 1 * 16 / 8 = 32000 bytes a second and 2 bytes
// a sample.
QByteArray fmtBody(uint16_t audioFormat = 1, uint16_t channels = 1, uint32_t rate = 16000, uint16_t bits = 16) {
  return u16(audioFormat) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) + u16(channels * bits / 8) +
         u16(bits);
}

QByteArray pcm(std::initializer_list<int16_t> values) {
  QByteArray out;
  for (const int16_t v : values) {
    QByteArray b(2, '\0');
    qToLittleEndian<qint16>(v, b.data());
    out += b;
  }
  return out;
}

// The RIFF size counts what follows it: 4 bytes for "WAVE" plus the chunks.
QByteArray riff(const QByteArray& chunks) {
  return QByteArray("RIFF") + u32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::vector<int16_t> pcmValues(const QByteArray& wav) {
  std::vector<int16_t> values;
  // Samples start at byte 44, right after the fixed header that encodeWAV writes, so this doesn't
  // suit files with extra chunks.
  for (qsizetype i = 44; i + 1 < wav.size(); i += 2) values.push_back(qFromLittleEndian<qint16>(wav.constData() + i));
  return values;
}

}  // namespace

TEST(WavCodec, EncodesTheFixedHeaderAndScaledSamples) {
  const QByteArray wav = WavCodec::encodeWAV({0.5f, -0.5f, 1.7f, -3.0f, 1.0f, std::nanf(""), 0.0f});
  ASSERT_EQ(wav.size(), 44 + 14);
  EXPECT_EQ(wav.left(4), "RIFF");
  // The RIFF size leaves out its own 8 bytes: 58 in the file, 50 declared.
  EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 36u + 14u);
  const QByteArray expectedFormat = QByteArray("WAVEfmt ") + u32(16) + fmtBody() + "data" + u32(14);
  EXPECT_EQ(wav.mid(8, 36), expectedFormat);
  // The scale is 32767 with halves rounded away from zero: 0.5 gives 16383.5, hence 16384. Values
  // out of range are clamped first, so -3.0 becomes -32767 and not -32768. NaN is expected at the
  // positive limit.
  EXPECT_EQ(pcmValues(wav), (std::vector<int16_t>{16384, -16384, 32767, -32767, 32767, 32767, 0}));
}

TEST(WavCodec, EmptyRecordingIsTheHeaderAlone) {
  const QByteArray wav = WavCodec::encodeWAV({});
  ASSERT_EQ(wav.size(), 44);
  EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 36u);
  EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 0u);
  const auto decoded = WavCodec::decodeWAV(wav);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->empty());
}

TEST(WavCodec, RoundTripKeepsEverySampleWithinHalfAStep) {
  std::vector<float> samples;
  // An amplitude of 1.2 pushes the peaks past full scale, so clamping is exercised too.
  for (int i = 0; i < 4000; ++i) samples.push_back(1.2f * std::sin(float(i) * 0.013f) + (i % 7 == 0 ? 0.0001f : 0));
  samples.push_back(-1.0f);
  samples.push_back(1.0f);

  const auto decoded = AudioRecorder::decodeWAV(AudioRecorder::encodeWAV(samples));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
    // Rounding to a step of 1/32767 is off by at most half a step; the extra 1e-7 allows for float
    // arithmetic.
    EXPECT_NEAR((*decoded)[i], clamped, 0.5f / 32767.0f + 1e-7f) << "sample " << i;
  }
  EXPECT_FLOAT_EQ((*WavCodec::decodeWAV(riff(chunk("fmt ", fmtBody()) + chunk("data", pcm({16384})))))[0], 0.50001526f);
}

TEST(WavCodec, DecodesWhatOtherWritersAdd) {
  const QByteArray data = chunk("data", pcm({100, -32768, 32767}));
  // Decoding divides by 32767, so -32768 comes out slightly below -1 and must not be clamped.
  const std::vector<float> expected = {100.0f / 32767.0f, -32768.0f / 32767.0f, 1.0f};
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"plain", riff(chunk("fmt ", fmtBody()) + data)},
      {"list chunk between", riff(chunk("fmt ", fmtBody()) + chunk("LIST", QByteArray(10, 'x')) + data)},
      {"odd chunk with pad byte", riff(chunk("fmt ", fmtBody()) + chunk("INFO", QByteArray(5, 'y')) + data)},
      {"other sample rate", riff(chunk("fmt ", fmtBody(1, 1, 44100)) + data)},
      {"longer fmt chunk", riff(chunk("fmt ", fmtBody() + u16(0)) + data)},
      {"data before fmt", riff(data + chunk("fmt ", fmtBody()))},
      {"later data replaces earlier", riff(chunk("fmt ", fmtBody()) + chunk("data", pcm({1})) + data)},
      {"trailing partial header", riff(chunk("fmt ", fmtBody()) + data) + "abc"},
  };
  for (const Case& c : cases) {
    const auto decoded = WavCodec::decodeWAV(c.bytes);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, expected) << c.name;
  }

  // A valid format without a data chunk is an empty recording, not an error.
  const auto noData = WavCodec::decodeWAV(riff(chunk("fmt ", fmtBody()) + chunk("LIST", QByteArray(24, 'z'))));
  ASSERT_TRUE(noData);
  EXPECT_TRUE(noData->empty());
}

TEST(WavCodec, RejectsMalformedFiles) {
  const QByteArray fmt = chunk("fmt ", fmtBody());
  const QByteArray data = chunk("data", pcm({1, 2, 3, 4, 5, 6, 7, 8}));
  const QByteArray good = riff(fmt + data);
  // The base file must decode, or the cases derived from it would prove nothing.
  ASSERT_TRUE(WavCodec::decodeWAV(good));

  QByteArray notRiff = good;
  notRiff.replace(0, 4, "RIFX");
  QByteArray notWave = good;
  notWave.replace(8, 4, "AVI ");

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The two huge sizes aim at 32-bit wraparound: 0xFFFFFFF8 plus the 8 header bytes is 2^32, which
  // wraps to 0, as does 0xFFFFFFFF plus its pad byte. A reader adding in 32 bits would misjudge
  // where the chunk ends.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"43 bytes", good.left(43)},
      {"not RIFF", notRiff},
      {"not WAVE", notWave},
      {"no fmt chunk", riff(data + chunk("LIST", QByteArray(20, 'x')))},
      {"fmt body too short", riff(chunk("fmt ", fmtBody().left(14)) + data)},
      {"two channels", riff(chunk("fmt ", fmtBody(1, 2)) + data)},
      {"8 bits", riff(chunk("fmt ", fmtBody(1, 1, 16000, 8)) + data)},
      {"float format", riff(chunk("fmt ", fmtBody(3, 1, 16000, 32)) + data)},
      {"odd data size", riff(fmt + chunk("data", QByteArray(3, 'a')))},
      {"data claims more than follows", riff(fmt + chunk("data", pcm({1, 2}), 400))},
      {"44 bytes claiming data", riff(fmt + chunk("data", QByteArray(), 2))},
      {"truncated inside data", good.left(good.size() - 1)},
      {"chunk size near 4 GiB", riff(fmt + chunk("LIST", QByteArray(16, 'x'), 0xFFFFFFF8u))},
      {"chunk size of all ones", riff(fmt + chunk("data", QByteArray(16, 'x'), 0xFFFFFFFFu))},
  };
  for (const Case& c : cases) EXPECT_FALSE(WavCodec::decodeWAV(c.bytes)) << c.name;
}

TEST(WavCodec, DecodesTheLegacyFloatForm) {
  // Each sample takes 4 bytes, so a length that isn't a multiple of 4 is refused.
  EXPECT_FALSE(WavCodec::decodeRawFloatSamples(QByteArray(6, '\0')));
  EXPECT_FALSE(WavCodec::decodeRawFloatSamples(QByteArray(1, '\0')));

  QByteArray bytes;
  for (const float f : {0.25f, -1.5f}) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(std::bit_cast<quint32>(f), b.data());
    bytes += b;
  }
  // Values come back as stored: -1.5 isn't clamped. Empty input gives an empty list, not a
  // failure.
  EXPECT_EQ(*WavCodec::decodeRawFloatSamples(bytes), (std::vector<float>{0.25f, -1.5f}));
  EXPECT_TRUE(WavCodec::decodeRawFloatSamples(QByteArray())->empty());
}
