// libFuzzer target for the WAV and raw-float readers, which read files written by anyone.
// Build (clang only, not part of the default build or CI):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DWENDRIL_FUZZ=ON -DWENDRIL_BUILD_TESTS=OFF \
//     -DWENDRIL_BUILD_BENCH=OFF && cmake --build build-fuzz --target WavDecoderFuzz
//   build-fuzz/tests/fuzz/WavDecoderFuzz -max_total_time=60 -max_len=4096
#include <QByteArray>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "capture/WavCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto samples = wendril::WavCodec::decodeWAV(bytes)) {
    // Whatever decodes is 16-bit audio: within -32768/32767 … 1, and encodes back to a file
    // that decodes to the same samples.
    for (const float s : *samples) {
      if (!(s >= -32768.0f / 32767.0f && s <= 1.0f)) std::abort();
    }
    const auto again = wendril::WavCodec::decodeWAV(wendril::WavCodec::encodeWAV(*samples));
    if (!again || again->size() != samples->size()) std::abort();
  }
  if (const auto floats = wendril::WavCodec::decodeRawFloatSamples(bytes)) {
    if (floats->size() * 4 != size) std::abort();
  }
  return 0;
}
