#pragma once

#include "platform/MediaRemote.h"

namespace wendril::test {

// Counts the pauses it was asked to send.
class FakeMediaRemote final : public MediaRemote {
 public:
  void sendPause() override { ++pauses; }

  int pauses = 0;
};

}  // namespace wendril::test
