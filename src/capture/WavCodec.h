#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

namespace wendril {

// The one stored audio format: RIFF/WAVE, 16-bit PCM, one channel, 16,000 Hz; and the older
// form, bare little-endian 32-bit floats. Readers return nullopt for bytes that are not audio
// they accept (invalid serialized audio data), never a partial result.
class WavCodec final {
 public:
  WavCodec() = delete;

  // A 44-byte header and the samples as 16-bit PCM. At most 2,147,483,629 samples.
  static QByteArray encodeWAV(const std::vector<float>& samples);
  // The samples of a 16-bit mono PCM file; the sample rate field is not checked.
  static std::optional<std::vector<float>> decodeWAV(const QByteArray& bytes);
  // The samples of the legacy float form.
  static std::optional<std::vector<float>> decodeRawFloatSamples(const QByteArray& bytes);
};

}  // namespace wendril
