#pragma once

namespace wendril {

// A loaded Parakeet v3 model set, from which the speech toolkit makes its recognisers (the
// batch one here, streaming ones elsewhere). Dropping the last reference releases it without
// blocking.
class ParakeetModels {
 public:
  virtual ~ParakeetModels() = default;
};

}  // namespace wendril
