/*
 * Measures voice prints with sums kept in double precision, where the square of a finite float
 * cannot overflow.
 */
#include "speech/SpeakerSimilarity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendril {

bool SpeakerSimilarity::isValidEmbedding(const std::vector<float>& embedding, float minimumMagnitude) {
  if (embedding.empty()) return false;
  double sumOfSquares = 0;
  for (float value : embedding) {
    if (!std::isfinite(value)) return false;
    sumOfSquares += double(value) * double(value);
  }
  // The bound itself fails: {3, 4} has length 5 and passes a minimum of 4.9 but not 5.
  return std::sqrt(sumOfSquares) > double(minimumMagnitude);
}

float SpeakerSimilarity::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  constexpr float incomparable = std::numeric_limits<float>::infinity();
  if (a.empty() || a.size() != b.size()) return incomparable;
  double dot = 0;
  double normA = 0;
  double normB = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * double(b[i]);
    normA += double(a[i]) * double(a[i]);
    normB += double(b[i]) * double(b[i]);
  }
  // Written as negations so that a NaN norm is caught too.
  if (!(normA > 0) || !(normB > 0)) return incomparable;
  const double distance = 1.0 - dot / (std::sqrt(normA) * std::sqrt(normB));
  if (!std::isfinite(distance)) return incomparable;
  // Rounding can leave the distance of two equal prints just below 0.
  return float(std::clamp(distance, 0.0, 2.0));
}

}  // namespace wendril
