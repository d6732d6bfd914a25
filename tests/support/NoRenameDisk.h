#pragma once

#include "support/FuseDisk.h"

namespace wendril::test {

// A pass-through file system (python3-fusepy) over a fresh folder that refuses every rename; hard
// links, modes and the rest go through.
class NoRenameDisk : public FuseDisk {
 public:
  NoRenameDisk();
};

}  // namespace wendril::test
