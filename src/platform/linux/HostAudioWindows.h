#pragma once

#include <QList>
#include <utility>
#include <vector>

namespace wendril {

// Where to cut audio that is longer than a model's window (the toolkit's Whisper reads only the
// first 30 s of what it is given): pieces of at most `maxSeconds`, each cut at the quietest
// 20 ms within the last `searchSeconds` of its window, so words are split only where there is no
// pause. Returns (first sample, sample count) pairs covering all samples in order; none for none.
QList<std::pair<qsizetype, qsizetype>> audioWindows(const std::vector<float>& samples, int sampleRate,
                                                    double maxSeconds = 28.0, double searchSeconds = 4.0);

}  // namespace wendril
