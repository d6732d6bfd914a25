/*
 * Checks how audio buffers become a level between 0 and 1, how the meter picks its colour from a
 * level, and how the monitor starts, publishes and stops. The pure calculations are called
 * directly, without an engine. The run tests share a rig whose fake engine records its calls and
 * hands over buffers on demand. A delivered buffer changes the level only after the Qt event queue
 * has been processed, so the tests look at the level around that step.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <cmath>

#include "OnboardingRig.h"
#include "onboarding/MicLevelMeter.h"
#include "onboarding/MicLevelMonitor.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {
namespace {

using test::FakeAudioEngine;
using test::OnboardingRig;

// Samples are interleaved, one per channel for each frame. Zero frames give a valid format with no
// samples at all.
AudioPCMBuffer bufferWithRms(double rms, uint32_t frames, uint32_t channels = 1) {
  AudioPCMBuffer buffer;
  buffer.format = AudioFormat{48000, channels, AudioCommonFormat::float32, true};
  buffer.frameLength = frames;
  // A square wave of amplitude `rms` has exactly that RMS; the other channels are loud noise
  // that must not count.
  for (uint32_t frame = 0; frame < frames; ++frame) {
    buffer.floatData.push_back(frame % 2 == 0 ? float(rms) : float(-rms));
    for (uint32_t channel = 1; channel < channels; ++channel) buffer.floatData.push_back(0.9f);
  }
  return buffer;
}

TEST(MicLevelMonitorTest, LevelIsTenTimesTheRmsOfTheFirstChannelCappedAtOne) {
  struct Example {
    const char* what;
    AudioPCMBuffer buffer;
    float level;
  };
  AudioPCMBuffer noFloats = bufferWithRms(0.5, 4);
  // The frame count stays at 4 while the samples are gone, so the level cannot rely on
  // `frameLength` alone.
  noFloats.floatData.clear();
  const std::vector<Example> examples = {
      {"silence", bufferWithRms(0, 1024), 0.0f},
      {"quiet voice", bufferWithRms(0.05, 1024), 0.5f},
      {"loud voice", bufferWithRms(0.08, 1024), 0.8f},
      {"full scale", bufferWithRms(0.5, 1024), 1.0f},
      {"stereo: channel 0 only", bufferWithRms(0.02, 1024, 2), 0.2f},
      {"empty buffer", bufferWithRms(0.5, 0), 0.0f},
      {"no float data", noFloats, 0.0f},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.what);
    const float level = MicLevelMonitor::levelOf(example.buffer);
    // A mean over zero frames would be 0/0, so the empty buffer has to be handled before dividing.
    EXPECT_FALSE(std::isnan(level));
    EXPECT_NEAR(level, example.level, 1e-5);
  }
}

TEST(MicLevelMeterTest, FillColourFollowsTheThresholds) {
  namespace style = onboardingStyle;
  // Both limits belong to the lower colour: 0.3 is still green and 0.7 still orange, and the next
  // step up changes it.
  const std::vector<std::pair<float, QColor>> examples = {
      {0.0f, style::green()},  {0.3f, style::green()}, {0.31f, style::orange()},
      {0.7f, style::orange()}, {0.71f, style::red()},  {1.0f, style::red()},
  };
  for (const auto& [level, colour] : examples) {
    SCOPED_TRACE(level);
    EXPECT_EQ(MicLevelMeter::fillColor(level), colour);
  }
}

class MicLevelMonitorRunTest : public ::testing::Test {
 protected:
  OnboardingRig rig;
  std::optional<uint32_t> chosenDevice;
  // Declared last because it is built from `rig` and its lambda reads `chosenDevice`. The lambda
  // looks the device up when called, so a test can still choose one after construction.
  MicLevelMonitor monitor{rig.meterEngines.factory(), [this] { return chosenDevice; }};
};

TEST_F(MicLevelMonitorRunTest, StartsOneTapOnTheChosenDeviceAndPublishesEachBuffersLevel) {
  chosenDevice = 7;
  monitor.start();
  // A second start while running must leave the engine alone, or the event list below would hold a
  // second engine and tap.
  monitor.start();
  ASSERT_TRUE(monitor.isRunning());
  EXPECT_EQ(rig.meterEngines.enginesMade(), 1);
  EXPECT_EQ(rig.meterEngines.events(), (QStringList{"new 1", "setCurrentDevice 7", "installTap 1024", "start"}));

  QSignalSpy changes(&monitor, &MicLevelMonitor::levelChanged);
  ASSERT_TRUE(rig.meterEngines.current()->deliver(bufferWithRms(0.05, 1024)));
  // The value reaches the level on the main thread only.
  EXPECT_EQ(monitor.level(), 0.0f);
  QCoreApplication::processEvents();
  EXPECT_NEAR(monitor.level(), 0.5f, 1e-5);
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(MicLevelMonitorRunTest, WithoutTheDefaultDeviceChosenItListensToTheDefaultInput) {
  monitor.start();
  // With no device chosen there must be no `setCurrentDevice` call at all, rather than one with a
  // made-up id.
  EXPECT_EQ(rig.meterEngines.events(), (QStringList{"new 1", "installTap 1024", "start"}));
}

TEST_F(MicLevelMonitorRunTest, ALevelPostedBeforeStopNeverShowsAfterIt) {
  monitor.start();
  FakeAudioEngine* engine = rig.meterEngines.current();
  ASSERT_TRUE(engine->deliver(bufferWithRms(0.08, 1024)));
  monitor.stop();
  // Runs whatever the delivery queued. Without a guard against late updates the level would now
  // become 0.8, although the monitor has stopped.
  QCoreApplication::processEvents();
  EXPECT_EQ(monitor.level(), 0.0f);
  EXPECT_FALSE(monitor.isRunning());

  // Nor does one from the previous tap once the monitor runs again.
  monitor.start();
  QCoreApplication::processEvents();
  EXPECT_EQ(monitor.level(), 0.0f);
}

TEST_F(MicLevelMonitorRunTest, StaysStoppedSilentlyWithoutGrantInputOrAWorkingEngine) {
  rig.microphone = MicrophoneAuthorization::notDetermined;
  monitor.start();
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(rig.meterEngines.enginesMade(), 0);
  // Starting the monitor must not bring up the permission prompt as a side effect.
  EXPECT_EQ(rig.microphoneRequests, 0);

  rig.microphone = MicrophoneAuthorization::granted;
  // A rate of zero with zero channels stands for an input that cannot be tapped, even though
  // access is granted.
  rig.meterEngines.inputFormat = AudioFormat{0, 0, AudioCommonFormat::float32, true};
  monitor.start();
  EXPECT_FALSE(monitor.isRunning());

  rig.meterEngines.inputFormat = AudioFormat{48000, 1, AudioCommonFormat::float32, true};
  rig.meterEngines.startError = QStringLiteral("busy");
  monitor.start();
  EXPECT_FALSE(monitor.isRunning());
  // A failed start also lets go of the engine it had made, so nothing half-started is left for the
  // next attempt.
  EXPECT_EQ(monitor.engine(), nullptr);
}

TEST_F(MicLevelMonitorRunTest, StopOnAStoppedMonitorStillPublishesZero) {
  QSignalSpy changes(&monitor, &MicLevelMonitor::levelChanged);
  monitor.stop();
  // The signal is sent even though the level was zero already, so listeners may get a repeated
  // value.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(monitor.level(), 0.0f);
}

}  // namespace
}  // namespace wendril
