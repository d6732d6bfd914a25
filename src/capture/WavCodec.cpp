/*
 * Converts float samples to a 16-bit mono PCM file in memory and back, and also reads bare 32-bit
 * floats. Writing appends a fixed header and then fills in the samples; reading walks the chunks
 * first and checks the format and converts only afterwards, so the fmt and data chunks may come in
 * either order. Numbers go through explicit little-endian conversions, so the host's byte order
 * does not matter.
 */
#include "capture/WavCodec.h"

#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace wendril {

namespace {

constexpr int headerSize = 44;
constexpr int16_t maxSampleValue = 32767;

void appendU32(QByteArray& out, uint32_t value) {
  char bytes[4];
  qToLittleEndian<quint32>(value, bytes);
  out.append(bytes, 4);
}

void appendU16(QByteArray& out, uint16_t value) {
  char bytes[2];
  qToLittleEndian<quint16>(value, bytes);
  out.append(bytes, 2);
}

// Scales by 32767 on both sides of zero, so -1 gives -32767 and -32768 is never written. Halves
// round away from zero: 0.5 becomes 16383.5 and then 16384.
int16_t pcmValue(float sample) {
  // NaN fails `sample < 1` and so lands on the maximum, like every sample of 1 and above.
  const float scaled = sample < 1.0f ? std::max(sample, -1.0f) * float(maxSampleValue) : float(maxSampleValue);
  return int16_t(std::round(scaled));
}

uint32_t readU32(const char* p) { return qFromLittleEndian<quint32>(p); }
uint16_t readU16(const char* p) { return qFromLittleEndian<quint16>(p); }

}  // namespace

QByteArray WavCodec::encodeWAV(const std::vector<float>& samples) {
  const uint32_t dataSize = uint32_t(samples.size() * 2);
  QByteArray out;
  out.reserve(headerSize + qsizetype(dataSize));
  out.append("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus the samples. With 2,147,483,629
  // samples the sum is 4,294,967,294; one more sample would wrap it to 0.
  appendU32(out, 36 + dataSize);
  out.append("WAVE", 4);
  out.append("fmt ", 4);
  appendU32(out, 16);
  appendU16(out, 1);  // PCM
  appendU16(out, 1);  // channels
  appendU32(out, 16000);
  appendU32(out, 32000);  // byte rate
  appendU16(out, 2);      // block align
  appendU16(out, 16);     // bits per sample
  out.append("data", 4);
  appendU32(out, dataSize);

  const qsizetype start = out.size();
  out.resize(start + qsizetype(dataSize));
  char* p = out.data() + start;
  for (const float sample : samples) {
    qToLittleEndian<qint16>(pcmValue(sample), p);
    p += 2;
  }
  return out;
}

std::optional<std::vector<float>> WavCodec::decodeWAV(const QByteArray& bytes) {
  const uint64_t size = uint64_t(bytes.size());
  const char* data = bytes.constData();
  if (size < headerSize) return std::nullopt;
  if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return std::nullopt;

  struct Format {
    uint16_t audioFormat;
    uint16_t channels;
    uint16_t bitsPerSample;
  };
  std::optional<Format> format;
  std::optional<std::pair<uint64_t, uint64_t>> dataBody;  // offset, length

  // Offsets in 64 bits: a 32-bit chunk size near 4 GiB must not wrap past the end check.
  uint64_t offset = 12;
  while (offset + 8 <= size) {
    const char* header = data + offset;
    const uint64_t chunkSize = readU32(header + 4);
    const uint64_t bodyStart = offset + 8;
    // The loop condition keeps bodyStart within size, so this subtraction cannot wrap. A chunk
    // that claims more bytes than remain rejects the whole file.
    if (chunkSize > size - bodyStart) return std::nullopt;
    const char* body = data + bodyStart;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (chunkSize < 16) return std::nullopt;
      format = Format{readU16(body), readU16(body + 2), readU16(body + 14)};
    } else if (std::memcmp(header, "data", 4) == 0) {
      dataBody = std::make_pair(bodyStart, chunkSize);
    }
    // A 3-byte body starting at 20 puts the next header at 24, not 23.
    offset = bodyStart + chunkSize + (chunkSize % 2);  // chunks are word-aligned
  }

  if (!format || format->audioFormat != 1 || format->channels != 1 || format->bitsPerSample != 16) {
    return std::nullopt;
  }
  // An accepted format without a data chunk gives no samples rather than a failure.
  if (!dataBody) return std::vector<float>{};
  const auto [bodyOffset, bodyLength] = *dataBody;
  if (bodyLength % 2 != 0) return std::nullopt;

  std::vector<float> samples(size_t(bodyLength / 2));
  const char* p = data + bodyOffset;
  for (float& sample : samples) {
    // Undoes the scale of pcmValue. A stored -32768 comes out slightly below -1.
    sample = float(qFromLittleEndian<qint16>(p)) / float(maxSampleValue);
    p += 2;
  }
  return samples;
}

std::optional<std::vector<float>> WavCodec::decodeRawFloatSamples(const QByteArray& bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::vector<float> samples(size_t(bytes.size() / 4));
  const char* p = bytes.constData();
  for (float& sample : samples) {
    // Keeps the bit pattern as it is, so NaN and values beyond -1 to 1 pass through.
    sample = std::bit_cast<float>(readU32(p));
    p += 4;
  }
  return samples;
}

}  // namespace wendril
