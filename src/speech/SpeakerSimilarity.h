#pragma once

#include <vector>

namespace wendril {

// How alike two voice prints are, as the speech toolkit's speaker-similarity operations answer.
class SpeakerSimilarity {
 public:
  // Whether the embedding is non-empty, every value finite, and its length above `minimumMagnitude`.
  static bool isValidEmbedding(const std::vector<float>& embedding, float minimumMagnitude);
  // One minus the cosine similarity, 0 (same direction) to 2 (opposite); infinite when the two
  // cannot be compared (different lengths, an empty or zero one, a value that is not finite).
  static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
};

}  // namespace wendril
