// The media pause and the recording sounds: their settings are asked at every use, and whole
// dictations through the coordinator send them in the road's order.

#include <gtest/gtest.h>

#include "CoordinatorRig.h"
#include "app/MediaPlaybackController.h"
#include "app/PermissionChecker.h"
#include "app/SoundEffects.h"
#include "support/Await.h"
#include "support/FakeMediaRemote.h"
#include "support/FakeSystemSounds.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::FakeMediaRemote;
using test::FakeSystemSounds;
using test::spinUntil;

const QSet<QString> bothSounds{SoundEffects::startSoundName, SoundEffects::stopSoundName};

// The setting is a callback and not a stored value, so a switch takes effect at the next pause.
// Pauses are not merged: two calls in a row reach the remote twice.
TEST(MediaPlaybackControllerTest, AsksItsSettingBeforeEveryPause) {
  FakeMediaRemote remote;
  bool enabled = false;
  MediaPlaybackController controller([&] { return enabled; }, &remote);
  controller.pause();
  EXPECT_EQ(remote.pauses, 0);
  enabled = true;
  controller.pause();
  controller.pause();
  EXPECT_EQ(remote.pauses, 2);

  // No media control on this desktop: nothing happens.
  MediaPlaybackController without([] { return true; }, nullptr);
  without.pause();
}

TEST(SoundEffectsTest, RestartsEachSoundAndAsksItsSettingEveryTime) {
  FakeSystemSounds sounds(bothSounds);
  bool enabled = true;
  SoundEffects effects(&sounds, [&] { return enabled; });
  effects.playStart();
  effects.playStop();
  effects.playStart();
  enabled = false;
  effects.playStart();
  effects.playStop();
  // Each sound is stopped before it is played, so one still running starts over; the two calls
  // made while disabled leave no entries.
  EXPECT_EQ(*sounds.calls, (QStringList{"stop device-added", "play device-added", "stop device-removed",
                                        "play device-removed", "stop device-added", "play device-added"}));
  // Three plays but two lookups: each sound is looked up by name once and then reused.
  EXPECT_EQ(sounds.looked, (QStringList{"device-added", "device-removed"}));
}

TEST(SoundEffectsTest, SkipsASoundTheThemeLacksAndUsesGivenPlayers) {
  FakeSystemSounds sounds({SoundEffects::stopSoundName});
  SoundEffects effects(&sounds, [] { return true; });
  // A sound the theme lacks stays null, and playStart then passes over it.
  EXPECT_EQ(effects.startSound, nullptr);
  effects.playStart();
  effects.playStop();
  EXPECT_EQ(*sounds.calls, (QStringList{"stop device-removed", "play device-removed"}));

  int started = 0;
  SoundEffects custom(
      nullptr, [] { return true; }, [&] { ++started; });
  custom.playStart();
  // The stop has neither a sound nor a player here, so this call does nothing.
  custom.playStop();
  EXPECT_EQ(started, 1);
}

TEST(SoundEffectsTest, DefaultPlayerDoesNothingOnceItsSoundIsGone) {
  FakeSystemSounds sounds(bothSounds);
  std::shared_ptr<SystemSound> sound = sounds.named(SoundEffects::startSoundName);
  // The player must not keep the sound alive: after the reset below it finds the sound gone and
  // plays nothing.
  const std::function<void()> player = SoundEffects::defaultPlayer(sound);
  sound.reset();
  player();
  EXPECT_TRUE(sounds.calls->isEmpty());
}

class MediaAndSoundsRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.quietInstantRecorder();
    AppServices services = rig.services();
    services.mediaRemote = &remote;
    services.systemSounds = &sounds;
    rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, services);
    state = rig.state.get();
    // Drops work put off to later, so no delayed step runs during a test.
    state->scheduleOnMainQueue = [](double, std::function<void()>) {};
    state->transcribeAudioBufferOverride = [](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
      co_return QStringLiteral("hello");
    };
    state->setCleanupEnabled(false);
    state->setTranscriptionLabEnabled(false);
    state->setStatus(AppStatus::ready);
    // Pauses are written into the same log as the sounds, so the order shows.
    state->pauseMedia = [this] {
      // The count is read after the controller has run: "pause x1" means the remote was asked,
      // while "pause x0" would mean the setting held it back.
      state->mediaPlaybackController().pause();
      sounds.calls->append(QStringLiteral("pause x%1").arg(remote.pauses));
    };
  }
  // The state is dropped first because it points to the fakes, which are destroyed before rig.
  void TearDown() override { rig.state.reset(); }

  void dictate() {
    state->handleDictationChordStart(ChordAction::pushToTalk);
    // The start completes on the event loop, so the buffer is delivered only once recording is on.
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::recording; }));
    AudioPCMBuffer buffer;
    buffer.format = rig.engines.inputFormat;
    buffer.frameLength = 1600;
    buffer.floatData.assign(1600, 0.25f);
    ASSERT_TRUE(rig.engines.current()->deliver(buffer));
    state->handleDictationChordStop(ChordAction::pushToTalk);
    // Both conditions are needed so that a second dictate() starts from rest.
    ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::ready && !state->isTranscribing; }));
  }

  test::GrantedPermissions permissions;
  test::CoordinatorRig rig;
  FakeMediaRemote remote;
  FakeSystemSounds sounds{bothSounds};
  AppState* state = nullptr;
};

TEST_F(MediaAndSoundsRoadTest, ADictationPausesMediaThenSoundsItsStartAndStop) {
  dictate();
  EXPECT_EQ(*sounds.calls, (QStringList{"pause x1", "stop device-added", "play device-added", "stop device-removed",
                                        "play device-removed"}));
}

TEST_F(MediaAndSoundsRoadTest, EachDictationReadsTheSettingsAgain) {
  rig.settingsStore->setValue(QStringLiteral("pauseMediaWhileRecording"), false);
  state->setPlaySounds(false);
  dictate();
  EXPECT_EQ(remote.pauses, 0);
  // Empty means more than no sounds: the hook from SetUp logs even a pause that was held back, so
  // it was not called at all.
  EXPECT_TRUE(sounds.calls->isEmpty());

  rig.settingsStore->setValue(QStringLiteral("pauseMediaWhileRecording"), true);
  state->setPlaySounds(true);
  dictate();
  EXPECT_EQ(remote.pauses, 1);
  // One pause entry plus a stop and a play for each of the two sounds: 1 + 2 x 2 = 5.
  EXPECT_EQ(sounds.calls->size(), 5);
}

TEST_F(MediaAndSoundsRoadTest, ARecorderThatFailsToStartHasPausedMediaButPlaysNoSound) {
  rig.engines.startError = QStringLiteral("device busy");
  state->handleDictationChordStart(ChordAction::pushToTalk);
  ASSERT_TRUE(spinUntil([&] { return state->status() == AppStatus::error; }));
  // Media is paused before the recorder starts, and the start sound waits until it has started.
  EXPECT_EQ(*sounds.calls, QStringList{"pause x1"});
}

}  // namespace
}  // namespace wendril
