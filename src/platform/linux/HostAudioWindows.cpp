/*
 * Splits long audio greedily from the front, ending each full window in the middle of its quietest
 * late frame.
 */
#include "platform/linux/HostAudioWindows.h"

#include <limits>

namespace wendril {

QList<std::pair<qsizetype, qsizetype>> audioWindows(const std::vector<float>& samples, int sampleRate,
                                                    double maxSeconds, double searchSeconds) {
  QList<std::pair<qsizetype, qsizetype>> windows;
  const qsizetype total = qsizetype(samples.size());
  const qsizetype window = qMax<qsizetype>(1, qsizetype(maxSeconds * sampleRate));
  // Kept below the window so that every cut lies past start and the loop advances.
  const qsizetype search = qBound<qsizetype>(0, qsizetype(searchSeconds * sampleRate), window - 1);
  const qsizetype frame = qMax(1, sampleRate / 50);
  qsizetype start = 0;
  while (total - start > window) {
    qsizetype cut = start + window;
    double quietest = std::numeric_limits<double>::max();
    // At 16000 Hz with the defaults, window is 448000, search 64000 and frame 320, so the first
    // cut falls between samples 384160 and 447840. If no frame fits, the cut stays at the window's
    // end.
    for (qsizetype at = start + window - search; at + frame <= start + window; at += frame) {
      double energy = 0;
      for (qsizetype i = at; i < at + frame; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
      if (energy < quietest) {
        quietest = energy;
        cut = at + frame / 2;
      }
    }
    windows.append({start, cut - start});
    start = cut;
  }
  if (total > start) windows.append({start, total - start});
  return windows;
}

}  // namespace wendril
