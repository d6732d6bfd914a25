#pragma once

namespace wendril {

// A loaded streaming-diarizer model set, from which diarizers are made. Dropping the last
// reference releases it without blocking.
class SortformerModels {
 public:
  virtual ~SortformerModels() = default;
};

}  // namespace wendril
