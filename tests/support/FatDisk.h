#pragma once

#include "support/FuseDisk.h"

namespace wendril::test {

// A FAT file system (fusefat): no modes, no second names for a file. Also needs mkfs.vfat and
// fusefat.
class FatDisk : public FuseDisk {
 public:
  explicit FatDisk(qint64 bytes);
};

}  // namespace wendril::test
