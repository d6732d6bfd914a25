#pragma once

#include <QStringList>

#include "support/FuseDisk.h"

namespace wendril::test {

// A pass-through file system (python3-fusepy) over a fresh folder that refuses every rename; hard
// links, modes and the rest go through.
class NoRenameDisk : public FuseDisk {
 public:
  NoRenameDisk();

 protected:
  explicit NoRenameDisk(const QStringList& options);
};

// The same pass-through file system, renames allowed, that gives a file a new inode number at
// every look (NFS, and FUSE once the kernel forgot the file).
class ShiftingInodeDisk : public NoRenameDisk {
 public:
  ShiftingInodeDisk() : NoRenameDisk({QStringLiteral("--new-inode-every-look")}) {}
};

}  // namespace wendril::test
