// The desktop's sounds through the private PulseAudio server (tests/support/with-x11.sh) while
// that server is stopped, as at a quit on a loaded desktop.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/linux/CanberraSystemSounds.h"
#include "support/PulseServer.h"

namespace wendril {
namespace {

using namespace std::chrono_literals;

// Whichever the sounds' thread reached (inside a call that waits on the stopped server, or not
// yet at the calls asked for), letting go of the sounds returns while the server is stopped.
TEST(SoundsPulse, LettingGoOfTheSoundsDoesNotWaitForAStoppedServer) {
  ASSERT_TRUE(test::pulseServerRuns());
  test::PulseServerRestart restart;
  auto sounds = std::make_unique<CanberraSystemSounds>([] { return QString(); });
  std::shared_ptr<SystemSound> chime = sounds->named(QStringLiteral("device-added"));
  ASSERT_NE(chime, nullptr);
  chime->play();
  test::PausedPulseServer paused;
  ASSERT_TRUE(paused.paused());
  chime->play();
  chime->stop();
  auto released = std::async(std::launch::async, [&] {
    chime.reset();
    sounds.reset();
  });
  // Only a bound for the failure: waiting for the server never returns until it resumes below.
  const bool returned = released.wait_for(20s) == std::future_status::ready;
  paused.resume();
  released.wait();
  EXPECT_TRUE(returned) << "the sounds waited for the stopped server";
}

}  // namespace
}  // namespace wendril
