#include <gtest/gtest.h>

#include "platform/linux/MprisMediaRemote.h"
#include "support/Await.h"
#include "support/TestMprisPlayer.h"

namespace wendril {
namespace {

using test::spinUntil;

TEST(MprisMediaRemoteTest, PausesEveryPlayerOnTheBusAndNothingElse) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
  test::TestMprisPlayer music(bus.connect(QStringLiteral("music")), QStringLiteral("music"));
  test::TestMprisPlayer video(bus.connect(QStringLiteral("video")), QStringLiteral("video.instance42"));
  ASSERT_TRUE(music.registered() && video.registered());
  // Not a media player, though it has the same object and interface.
  QDBusConnection otherConnection = bus.connect(QStringLiteral("other"));
  test::TestMprisPlayer impostor(otherConnection, QStringLiteral("x"));
  otherConnection.unregisterService(QStringLiteral("org.mpris.MediaPlayer2.x"));
  ASSERT_TRUE(otherConnection.registerService(QStringLiteral("org.example.NotAPlayer")));

  MprisMediaRemote remote(bus.connect(QStringLiteral("remote")));
  remote.sendPause();
  ASSERT_TRUE(spinUntil([&] { return music.pauseCount() == 1 && video.pauseCount() == 1; }));
  EXPECT_EQ(music.playbackStatus(), "Paused");

  // A paused player gets the command again: nothing asks first. Playback is never resumed.
  remote.sendPause();
  ASSERT_TRUE(spinUntil([&] { return music.pauseCount() == 2; }));
  EXPECT_EQ(music.playbackStatus(), "Paused");
  EXPECT_EQ(impostor.pauseCount(), 0);
}

}  // namespace
}  // namespace wendril
