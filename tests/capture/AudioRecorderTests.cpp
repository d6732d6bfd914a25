/*
 * Exercises AudioRecorder without audio hardware: buffers enter through a fake engine's tap, pass
 * a fake converter and come out of stop() as 16 kHz mono samples. The fixture shares its
 * factories, clock, recorded sleeps and printed lines with the recorder, so a test can steer the
 * input and then inspect waits, log lines and the engine's event list. The usual order is to set
 * factories and callbacks, start, deliver buffers, stop and compare. Tests about threads hold a
 * callback or the engine thread on a promise and must release it before waiting for the result.
 * Table tests either reuse one recorder or build a local one per case.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QRegularExpression>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "capture/AudioRecorder.h"
#include "support/FakeAudioConverter.h"
#include "support/FakeAudioEngine.h"
#include "support/ManualClock.h"

using namespace wendril;
using namespace std::chrono_literals;
using wendril::test::FakeAudioConverterFactory;
using wendril::test::FakeAudioEngine;
using wendril::test::FakeAudioEngineFactory;

namespace {

AudioFormat format(double rate, uint32_t channels) {
  return AudioFormat{rate, channels, AudioCommonFormat::float32, true};
}

// Repeats one frame, given as one sample per channel, so 2 frames of {0.2, 0.6} become 0.2, 0.6,
// 0.2, 0.6. The size of frame must match format.channelCount; nothing here checks it.
AudioPCMBuffer buffer(const AudioFormat& format, uint32_t frames, std::vector<float> frame) {
  AudioPCMBuffer b;
  b.format = format;
  b.frameLength = frames;
  for (uint32_t i = 0; i < frames; ++i) b.floatData.insert(b.floatData.end(), frame.begin(), frame.end());
  return b;
}

// Compares only the end of an event list, so a test need not spell out what came earlier. A list
// shorter than tail gives false, and an empty tail matches any list.
bool endsWith(const QStringList& list, const QStringList& tail) {
  return list.size() >= tail.size() && list.mid(list.size() - tail.size()) == tail;
}

}  // namespace

class AudioRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = std::make_unique<AudioRecorder>(engines.factory(), converters.factory());
    recorder->clock = &clock;
    // Records the requested delay and finishes at once, so stop() runs without real waiting and a
    // test can compare the exact delays.
    recorder->sleep = [this](std::chrono::nanoseconds delay) -> QCoro::Task<> {
      sleeps.push_back(delay);
      co_return;
    };
    recorder->printLine = [this](const QString& line) {
      std::lock_guard lock(linesMutex);
      lines.append(line);
    };
  }

  // Looks the engine up on each call, because a device change or a reset replaces it; a reference
  // kept across those would point at the old one.
  FakeAudioEngine& engine() { return *engines.current(); }
  // Runs the event loop until the stop coroutine finishes, then hands back its samples.
  std::vector<float> stop() { return QCoro::waitFor(recorder->stop()); }
  QStringList printed() {
    std::lock_guard lock(linesMutex);
    return lines;
  }
  // The prefix is escaped and anchored, so characters in it are matched literally and a line that
  // merely contains the text further on is left out.
  QStringList printedStartingWith(const QString& prefix) {
    return printed().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
  }

  FakeAudioEngineFactory engines;
  FakeAudioConverterFactory converters;
  wendril::test::ManualClock clock;
  std::vector<std::chrono::nanoseconds> sleeps;
  // Guards lines: the recorder also works on an engine thread and in tap callbacks, so a line can
  // arrive while the test reads. printed() therefore returns a copy taken under the lock.
  std::mutex linesMutex;
  QStringList lines;
  // Declared last so that it is destroyed first: its callbacks and clock pointer refer to the
  // members above, which must outlive it.
  std::unique_ptr<AudioRecorder> recorder;
};

// A tap buffer holds 20 ms of frames, rounded down but at least one. At 11025 Hz, 220.5 becomes
// 220 frames, which last 19'954'648 ns; at 10 Hz, 0.2 becomes 1 frame, which lasts 100 ms.
TEST_F(AudioRecorderTest, TapBufferSizeAndStopWaitFollowTheHardwareRate) {
  struct Case {
    double rate;
    uint32_t frames;
    std::chrono::nanoseconds tapDuration;
  };
  const Case cases[] = {
      {48000, 960, 20'000'000ns}, {44100, 882, 20'000'000ns}, {16000, 320, 20'000'000ns},
      {11025, 220, 19'954'648ns}, {10, 1, 100'000'000ns},
  };
  for (const Case& c : cases) {
    engines.inputFormat = format(c.rate, 1);
    sleeps.clear();
    // start() returns an optional error, so false means that it succeeded.
    ASSERT_FALSE(recorder->start()) << c.rate;
    EXPECT_EQ(engine().tapFrames(), c.frames) << c.rate;
    EXPECT_EQ(engine().tapFormat(), engines.inputFormat) << c.rate;
    stop();
    // Before any chunk the stop waits one tap duration plus the 5 ms slack.
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{c.tapDuration + 5ms}) << c.rate;
  }
}

// The wait is one tap duration less the time since the last chunk, plus 5 ms of slack. At 48 kHz a
// chunk 5 ms old leaves 15 + 5 = 20 ms. The remainder is kept between zero and one full buffer: 30
// ms after gives 5 ms, and a clock that went back 3 ms gives 25 ms rather than 28.
TEST_F(AudioRecorderTest, StopWaitsOnlyForWhatRemainsOfTheNextTapBuffer) {
  struct Case {
    const char* name;
    double secondsSinceLastChunk;
    std::chrono::nanoseconds expected;
  };
  const Case cases[] = {
      {"5 ms after", 0.005, 20ms},
      {"at once", 0.0, 25ms},
      {"exactly one buffer after", 0.020, 5ms},
      {"30 ms after", 0.030, 5ms},
      {"clock went back", -0.003, 25ms},
  };
  for (const Case& c : cases) {
    sleeps.clear();
    ASSERT_FALSE(recorder->start());
    ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
    // Moves the recorder's clock between the chunk and the stop, so the elapsed time is exact and
    // does not depend on the machine's speed.
    clock.advance(c.secondsSinceLastChunk);
    stop();
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{c.expected}) << c.name;
  }
}

TEST_F(AudioRecorderTest, ChunksReachTheListenerInOrderAndStopReturnsThemAll) {
  QStringList order;
  std::vector<std::vector<float>> chunks;
  recorder->onRecordingStarted = [&] { order << "started"; };
  recorder->onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    order << "chunk";
    chunks.push_back(chunk);
  };
  recorder->onRecordingStopped = [&] {
    order << "stopped";
    // Checked inside the callback because the order matters: by the time listeners hear of the
    // stop, the tap is gone and the engine has stopped.
    EXPECT_TRUE(endsWith(engines.events(), {"removeTap", "stop"}));
  };

  ASSERT_FALSE(recorder->start());
  EXPECT_EQ(order, QStringList{"started"});
  // Each buffer has its own level, 0.1 to 0.5, so a swapped, lost or repeated chunk shows up in
  // the comparisons below.
  for (int k = 1; k <= 5; ++k) ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f * float(k))));
  const std::vector<float> samples = stop();

  EXPECT_EQ(order, QStringList({"started", "chunk", "chunk", "chunk", "chunk", "chunk", "stopped"}));
  ASSERT_EQ(chunks.size(), 5u);
  std::vector<float> joined;
  for (size_t k = 0; k < chunks.size(); ++k) {
    ASSERT_EQ(chunks[k].size(), 320u) << "a 960-frame buffer at 48 kHz gives 320 samples";
    EXPECT_FLOAT_EQ(chunks[k].front(), 0.1f * float(k + 1));
    joined.insert(joined.end(), chunks[k].begin(), chunks[k].end());
  }
  EXPECT_EQ(samples, joined);
  // The output capacity asked for is one more than the 960 / 3 = 320 samples expected, for each of
  // the five chunks.
  EXPECT_EQ(converters.capacitiesAsked(), std::vector<uint32_t>(5, 321u));
  EXPECT_EQ(converters.sourcesMade().size(), 1u) << "one converter per source format";
  // 1600 samples at 16 kHz last 0.1 s.
  EXPECT_EQ(printedStartingWith("AudioRecorder: stopped"),
            QStringList{"AudioRecorder: stopped, buffer has 1600 samples (0.1s of audio)"});
  EXPECT_EQ(printedStartingWith("AudioRecorder: max amplitude"), QStringList{"AudioRecorder: max amplitude = 0.5"});

  // The recording stays readable until the next start, which empties it.
  EXPECT_EQ(stop().size(), 1600u);
  ASSERT_FALSE(recorder->start());
  EXPECT_TRUE(stop().empty());
}

// A loaded machine hands over the end of a hold after the release: the engine drains it before
// the tap is removed, and it is part of the recording.
TEST_F(AudioRecorderTest, WhatTheEngineHandsOverWhileDrainingAtTheReleaseIsKept) {
  int drains = 0;
  // Runs within stop(), while the engine drains. Both deliveries must still be accepted, which
  // holds only as long as the tap is removed after the drain.
  engines.duringDrain = [&](FakeAudioEngine& draining) {
    ++drains;
    EXPECT_TRUE(draining.deliver(draining.tapBuffer(0.5f)));
    AudioPCMBuffer last = draining.tapBuffer(0.25f);
    // In mono one float is one frame, so the length and the data are cut to the same 96; at 48 kHz
    // they convert to 32 samples.
    last.frameLength = 96;
    last.floatData.resize(96);
    EXPECT_TRUE(draining.deliver(last)) << "a last buffer shorter than a tap's";
  };
  ASSERT_FALSE(recorder->start());
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  const std::vector<float> samples = stop();
  EXPECT_EQ(drains, 1);
  ASSERT_EQ(samples.size(), 320u + 320u + 32u);
  // Samples 319 and 320 sit on either side of the seam between the first chunk and the drained
  // one, so they show that the order was kept.
  EXPECT_FLOAT_EQ(samples[319], 0.1f);
  EXPECT_FLOAT_EQ(samples[320], 0.5f);
  EXPECT_FLOAT_EQ(samples.back(), 0.25f);
  EXPECT_EQ(printedStartingWith("AudioRecorder: stopped"),
            QStringList{"AudioRecorder: stopped, buffer has 672 samples (0.042s of audio)"});
}

// Mono and stereo go to the converter with their own channel count. Above two, the recorder
// averages each frame first and the converter sees a mono source: {0.3, 0.6, 0.9} becomes 0.6, and
// the six channels sum to 2.1 and become 0.35.
TEST_F(AudioRecorderTest, ChannelsAreReducedByTheConverterUpToTwoAndAveragedAboveThat) {
  struct Case {
    uint32_t channels;
    std::vector<float> frame;
    float expected;
    uint32_t converterChannels;
  };
  const Case cases[] = {
      {1, {0.4f}, 0.4f, 1},
      {2, {0.2f, 0.6f}, 0.4f, 2},
      {3, {0.3f, 0.6f, 0.9f}, 0.6f, 1},
      {6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 0.35f, 1},
  };
  for (const Case& c : cases) {
    // Hides the fixture's factory, so sourcesMade() counts the converters of this case alone. The
    // engine factory is still the fixture's, and engine() finds the engine that the local recorder
    // has just made.
    FakeAudioConverterFactory converters;
    AudioRecorder recorder(engines.factory(), converters.factory());
    recorder.printLine = [](const QString&) {};
    recorder.sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
    engines.inputFormat = format(48000, c.channels);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(engine().deliver(buffer(engines.inputFormat, 960, c.frame)));
    const std::vector<float> samples = QCoro::waitFor(recorder.stop());
    ASSERT_EQ(samples.size(), 320u) << c.channels;
    EXPECT_NEAR(samples[7], c.expected, 1e-6) << c.channels;
    ASSERT_EQ(converters.sourcesMade().size(), 1u);
    EXPECT_EQ(converters.sourcesMade()[0].channelCount, c.converterChannels) << c.channels;
    EXPECT_EQ(converters.sourcesMade()[0].sampleRate, 48000.0);
  }
}

// Each failure below costs only its own buffer: of the five delivered, just the last, at 0.3,
// reaches the recording.
TEST_F(AudioRecorderTest, ABadChunkIsDroppedAndLaterChunksStillConvert) {
  ASSERT_FALSE(recorder->start());

  // No converter for the format: dropped with a line, and tried again for the next buffer.
  converters.refuse = [](const AudioFormat&) { return true; };
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  // Refused requests are counted too, so two show that the failure was not remembered and the
  // second buffer asked again.
  EXPECT_EQ(converters.sourcesMade().size(), 2u);
  EXPECT_EQ(printedStartingWith("AudioRecorder: failed to create converter from ").size(), 2);
  converters.refuse = nullptr;

  // A conversion error: dropped with a line.
  converters.conversionError = QStringLiteral("the input ran dry");
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.2f)));
  EXPECT_EQ(printedStartingWith("AudioRecorder: conversion error"),
            QStringList{QStringLiteral("AudioRecorder: conversion error \u2013 the input ran dry")});
  converters.conversionError.clear();

  // Three channels without float data: nothing to average.
  AudioPCMBuffer noFloats = buffer(format(48000, 3), 960, {0, 0, 0});
  // frameLength still says 960 while the data is empty, so the averaging has to look at the data
  // and not trust the length.
  noFloats.floatData.clear();
  ASSERT_TRUE(engine().deliver(noFloats));

  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.3f)));
  const std::vector<float> samples = stop();
  ASSERT_EQ(samples.size(), 320u);
  EXPECT_FLOAT_EQ(samples.front(), 0.3f);
}

// Within one recording the two buffers share a converter; the second start makes another although
// the format is the same. That gives 2 for three buffers.
TEST_F(AudioRecorderTest, EachStartMakesItsConverterAfresh) {
  ASSERT_FALSE(recorder->start());
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  stop();
  ASSERT_FALSE(recorder->start());
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  EXPECT_EQ(converters.sourcesMade().size(), 2u);
}

// A sample rate of zero or below, or a channel count of zero, counts as no input. The format line
// is still printed, so the log shows what the hardware reported.
TEST_F(AudioRecorderTest, StartWithoutAnInputFailsAndInstallsNothing) {
  struct Case {
    AudioFormat hardware;
    QString line;
  };
  const Case cases[] = {
      {format(0, 1), "sampleRate=0.0, channels=1"},
      {format(48000, 0), "sampleRate=48000.0, channels=0"},
      {format(-1, 2), "sampleRate=-1.0, channels=2"},
  };
  for (const Case& c : cases) {
    FakeAudioEngineFactory engines;
    engines.inputFormat = c.hardware;
    AudioRecorder recorder(engines.factory(), converters.factory());
    QStringList lines;
    recorder.printLine = [&](const QString& line) { lines << line; };
    bool started = false;
    recorder.onRecordingStarted = [&] { started = true; };

    const std::optional<AudioRecorderError> error = recorder.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AudioRecorderError::Kind::noInputAvailable);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("No audio input device available."));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("AudioRecorder: input HW format = ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(c.line)) << lines[0].toStdString();
    // The list holds no installTap and no start: the format is rejected after the old tap is
    // cleared and before a new one goes in.
    EXPECT_EQ(engines.events(), QStringList({"new 1", "stop", "removeTap"}));
    EXPECT_FALSE(started);
  }
}

TEST_F(AudioRecorderTest, EngineStartErrorReachesTheCallerUnchanged) {
  engines.startError = QStringLiteral("Connection refused");
  bool started = false;
  recorder->onRecordingStarted = [&] { started = true; };
  const std::optional<AudioRecorderError> error = recorder->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, AudioRecorderError::Kind::engineFailure);
  EXPECT_EQ(error->localizedDescription(), QStringLiteral("Connection refused"));
  EXPECT_FALSE(started);
  EXPECT_TRUE(printed().first().startsWith("AudioRecorder: input HW format = "));
  EXPECT_TRUE(printed().first().endsWith(", sampleRate=48000.0, channels=1"));
}

// Holds a tap callback in the middle of its conversion on a second thread, and checks that stop()
// finishes its engine work but delivers no result until that callback is done.
TEST_F(AudioRecorderTest, StopWaitsForTheCallbackThatIsStillConverting) {
  ASSERT_FALSE(recorder->start());
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  converters.duringConvert = [&] {
    // Only the first conversion blocks. A second set_value() on the same promise would throw.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> chunkOnMainThread{false};
  recorder->onConvertedAudioChunk = [&](const std::vector<float>&) {
    if (std::this_thread::get_id() == mainThread) chunkOnMainThread = true;
  };
  bool stoppedCalled = false;
  recorder->onRecordingStopped = [&] { stoppedCalled = true; };

  FakeAudioEngine* tapEngine = &engine();
  // Keep ASSERT macros out of the lines between here and the join: an early return would destroy a
  // joinable thread and end the process.
  std::thread tapThread([&] { tapEngine->deliver(tapEngine->tapBuffer(0.7f)); });
  // Without this wait stop() could win the race, and the buffer would arrive too late to be part
  // of the recording.
  entered.get_future().wait();

  QCoro::Task<std::vector<float>> stopping = recorder->stop();
  // Waits for the engine work only. If it also waited for the callback it would hang here, as the
  // callback is released further down.
  recorder->waitUntilIdle();
  EXPECT_TRUE(endsWith(engines.events(), {"removeTap", "stop"}));
  EXPECT_FALSE(stoppedCalled) << "stop must wait for the callback in flight";
  EXPECT_FALSE(stopping.isReady());

  release.set_value();
  const std::vector<float> samples = QCoro::waitFor(stopping);
  tapThread.join();
  EXPECT_TRUE(stoppedCalled);
  ASSERT_EQ(samples.size(), 320u);
  EXPECT_FLOAT_EQ(samples.back(), 0.7f);
  EXPECT_FALSE(chunkOnMainThread);
}

// A buffer that arrives after stop() neither reaches the listener nor changes the samples kept:
// the second stop() still returns the first 320.
TEST_F(AudioRecorderTest, ABufferThatSlipsPastTheRemovedTapAddsNothing) {
  int chunks = 0;
  recorder->onConvertedAudioChunk = [&](const std::vector<float>&) { ++chunks; };
  ASSERT_FALSE(recorder->start());
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  ASSERT_EQ(stop().size(), 320u);

  ASSERT_TRUE(engine().deliverThroughRemovedTap(engine().tapBuffer(0.9f)));
  EXPECT_EQ(stop().size(), 320u);
  EXPECT_EQ(chunks, 1);
}

// The seconds are samples / 16000 with as few digits as the value needs, but with at least one
// decimal: 16000 gives "1.0" and 12345 gives "0.7715625". Very small values take exponent form, so
// 1 sample gives "6.25e-05".
TEST_F(AudioRecorderTest, StoppedLineRendersTheSecondsAsTheShortestDecimal) {
  struct Case {
    uint32_t samples;
    QString seconds;
  };
  const Case cases[] = {
      {16000, "1.0"}, {8000, "0.5"}, {24000, "1.5"}, {1, "6.25e-05"}, {12345, "0.7715625"}, {160000, "10.0"},
  };
  // With the input already at 16 kHz mono, the frames delivered equal the samples recorded, so
  // each count in the table can be used as it stands.
  engines.inputFormat = format(16000, 1);
  for (const Case& c : cases) {
    lines.clear();
    ASSERT_FALSE(recorder->start());
    ASSERT_TRUE(engine().deliver(buffer(engines.inputFormat, c.samples, {0.25f})));
    stop();
    EXPECT_EQ(printedStartingWith("AudioRecorder: stopped"),
              QStringList{QStringLiteral("AudioRecorder: stopped, buffer has %1 samples (%2s of audio)")
                              .arg(c.samples)
                              .arg(c.seconds)});
  }
}

TEST_F(AudioRecorderTest, StopOfANewRecorderReturnsNothing) {
  bool stoppedCalled = false;
  recorder->onRecordingStopped = [&] { stoppedCalled = true; };
  EXPECT_TRUE(stop().empty());
  EXPECT_TRUE(stoppedCalled);
  EXPECT_EQ(printed(), QStringList{"AudioRecorder: stopped, buffer has 0 samples (0.0s of audio)"});
  // With no start there is no hardware rate to go by, and the wait is still 20 ms plus the 5 ms
  // slack.
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{25ms});
}

// A second start without a stop discards what was recorded: only the 0.2 buffer remains.
TEST_F(AudioRecorderTest, StartWhileRecordingBeginsAfresh) {
  ASSERT_FALSE(recorder->start());
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.1f)));
  ASSERT_FALSE(recorder->start());
  // Takes the last installTap and the two events before it, to show that the old run is stopped
  // and its tap removed before the new tap goes in.
  EXPECT_EQ(engines.events().mid(engines.events().lastIndexOf("installTap 960") - 2, 3),
            QStringList({"stop", "removeTap", "installTap 960"}));
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.2f)));
  const std::vector<float> samples = stop();
  ASSERT_EQ(samples.size(), 320u);
  EXPECT_FLOAT_EQ(samples.front(), 0.2f);
}

// The steps share one recorder and build on each other, so their order matters. "new N" numbers
// the engines made so far; a step whose target is already configured leaves the engine alone.
TEST_F(AudioRecorderTest, BindingReplacesTheEngineOnlyWhenTheDeviceChanges) {
  struct Step {
    std::optional<uint32_t> target;
    QStringList events;
    QStringList lines;
  };
  engines.setDeviceStatus[5] = -10851;
  const Step steps[] = {
      {std::nullopt, {}, {}},
      {73u, {"stop", "new 2", "setCurrentDevice 73"}, {"AudioRecorder: targeting device 73 directly on audio unit"}},
      {73u, {}, {}},
      {std::nullopt, {"stop", "new 3"}, {}},
      {std::nullopt, {}, {}},
      {5u,
       {"stop", "new 4", "setCurrentDevice 5"},
       {"AudioRecorder: failed to set device 5 on audio unit, status=-10851"}},
      // A failed binding leaves nothing configured, so the next one tries again.
      {5u,
       {"stop", "new 5", "setCurrentDevice 5"},
       {"AudioRecorder: failed to set device 5 on audio unit, status=-10851"}},
      {std::nullopt, {}, {}},
  };
  ASSERT_EQ(engines.events(), QStringList{"new 1"});
  for (const Step& step : steps) {
    const qsizetype before = engines.events().size();
    lines.clear();
    recorder->targetDeviceID = step.target;
    recorder->bindTargetDevice();
    // Binding may still be under way on the engine thread when the call returns, so the events are
    // read only after this.
    recorder->waitUntilIdle();
    EXPECT_EQ(engines.events().mid(before), step.events);
    EXPECT_EQ(printed(), step.lines);
  }
}

// A reset always makes a fresh engine, here with the default input. With 73 as target the binding
// then replaces that engine once more, which is why two engines are made in the second reset.
TEST_F(AudioRecorderTest, ResetEngineBindsTheTargetOnAFreshEngineAndPreparesIt) {
  recorder->resetEngine();
  recorder->waitUntilIdle();
  EXPECT_EQ(engines.events(), QStringList({"new 1", "stop", "new 2", "prepare"}));

  recorder->targetDeviceID = 73;
  recorder->resetEngine();
  recorder->waitUntilIdle();
  // The first reset left four events and this one adds six, hence the offsets 4 and 10.
  EXPECT_EQ(engines.events().mid(4), QStringList({"stop", "new 3", "stop", "new 4", "setCurrentDevice 73", "prepare"}));

  // A start after the reset finds the device already bound.
  ASSERT_FALSE(recorder->start());
  EXPECT_EQ(engines.events().mid(10), QStringList({"stop", "removeTap", "installTap 960", "start"}));
}

TEST_F(AudioRecorderTest, ASlowEngineStartHoldsUpNoCallerAndItsFirstAudioIsKept) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the engine's start until the promise is fulfilled, so the checks after
  // startInBackground() surely run while the start is unfinished.
  engines.duringStart = [released] { released.wait(); };
  bool started = false;
  recorder->onRecordingStarted = [&] { started = true; };

  QFuture<std::optional<AudioRecorderError>> starting = recorder->startInBackground();
  // The caller is back while the engine is still starting.
  EXPECT_FALSE(starting.isFinished());
  EXPECT_FALSE(started);

  // Has to come before waitForFinished(), which would otherwise wait forever for the blocked
  // start.
  release.set_value();
  starting.waitForFinished();
  EXPECT_FALSE(starting.result());
  EXPECT_TRUE(started);
  // The first buffer the running engine delivers is the recording's first.
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.3f)));
  const std::vector<float> samples = stop();
  ASSERT_EQ(samples.size(), 320u);
  EXPECT_FLOAT_EQ(samples.front(), 0.3f);
  EXPECT_TRUE(endsWith(engines.events(), {"installTap 960", "start", "removeTap", "stop"}));
}

// The engine thread may be slow to get its turn on a loaded machine: a ready engine starts at the
// press with its tap, and its audio is kept while the engine thread finds the device.
TEST_F(AudioRecorderTest, AReadyEngineStartsAtThePressBeforeTheEngineThreadsTurn) {
  engines.readyAtOnce = true;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Asking for the device is the engine thread's job, so blocking here stands for a thread that
  // has not had its turn yet.
  recorder->targetDeviceProvider = [released]() -> std::optional<uint32_t> {
    released.wait();
    return std::nullopt;
  };
  bool started = false;
  recorder->onRecordingStarted = [&] { started = true; };
  QFuture<std::optional<AudioRecorderError>> starting = recorder->startInBackground();
  EXPECT_EQ(engines.events(), QStringList({"new 1", "installTap 960", "start at once"}));
  EXPECT_TRUE(engine().isRunning());
  // Delivered before the engine thread has confirmed the device; the 640 samples at the end prove
  // that this buffer was kept.
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.3f)));
  EXPECT_FALSE(started) << "the engine thread is still held";

  release.set_value();
  starting.waitForFinished();
  EXPECT_FALSE(starting.result());
  EXPECT_TRUE(started);
  // Unchanged since the press: the engine thread finds the right device already running and
  // neither restarts it nor installs a second tap.
  EXPECT_EQ(engines.events(), QStringList({"new 1", "installTap 960", "start at once"}));
  EXPECT_EQ(printedStartingWith("AudioRecorder: input HW format = ").size(), 1);
  ASSERT_TRUE(engine().deliver(engine().tapBuffer(0.4f)));
  const std::vector<float> samples = stop();
  ASSERT_EQ(samples.size(), 640u);
  EXPECT_FLOAT_EQ(samples.front(), 0.3f);
  EXPECT_FLOAT_EQ(samples.back(), 0.4f);
  EXPECT_TRUE(endsWith(engines.events(), {"removeTap", "stop"}));
}

// The start at once is used only if a stream is ready, no earlier release is pending and the
// chosen device is already bound. Otherwise the engine thread does the whole start, with stop and
// removeTap first.
TEST_F(AudioRecorderTest, ThePressStartsTheEngineItselfOnlyWhenNothingElseIsAskedOfIt) {
  struct Case {
    const char* name;
    // On a fresh recorder whose engine records the default input.
    std::function<void(AudioRecorder&, FakeAudioEngineFactory&)> arrange;
    QStringList events;  // from the press until the start is done
  };
  // Shared by the whole table but used by one case, since a promise can be fulfilled only once.
  std::promise<void> drainHeld;
  std::shared_future<void> drainReleased = drainHeld.get_future().share();
  // Holds the unfinished stop() of the one case that makes one; whether it is set also tells the
  // loop to release the drain.
  std::optional<QCoro::Task<std::vector<float>>> stopping;
  const Case cases[] = {
      {"nothing else", [](AudioRecorder&, FakeAudioEngineFactory&) {}, {"installTap 960", "start at once"}},
      {"no stream ready",
       [](AudioRecorder&, FakeAudioEngineFactory& engines) { engines.readyAtOnce = false; },
       {"stop", "removeTap", "installTap 960", "start"}},
      {"the release before still on the engine thread",
       [&](AudioRecorder& recorder, FakeAudioEngineFactory& engines) {
         ASSERT_FALSE(recorder.start());
         engines.duringDrain = [drainReleased](FakeAudioEngine&) { drainReleased.wait(); };
         stopping.emplace(recorder.stop());
       },
       {"removeTap", "stop", "stop", "removeTap", "installTap 960", "start"}},
      {"another device chosen",
       [](AudioRecorder& recorder, FakeAudioEngineFactory&) { recorder.targetDeviceID = 73; },
       {"stop", "removeTap", "stop", "new 2", "setCurrentDevice 73", "installTap 960", "start"}},
      // Known only on the engine thread: the start at once goes with the engine it replaces.
      {"the device's provider names another",
       [](AudioRecorder& recorder, FakeAudioEngineFactory&) {
         recorder.targetDeviceProvider = [] { return std::optional<uint32_t>(73); };
       },
       {"installTap 960", "start at once", "stop", "new 2", "setCurrentDevice 73", "installTap 960", "start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioEngineFactory engines;
    engines.readyAtOnce = true;
    AudioRecorder recorder(engines.factory(), converters.factory());
    recorder.sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
    recorder.printLine = [](const QString&) {};
    c.arrange(recorder, engines);
    // Taken after arrange, so the events of a start made there are not counted. The held release
    // removes its tap only after the drain, so its removeTap and stop do fall into the list.
    const qsizetype before = engines.events().size();
    QFuture<std::optional<AudioRecorderError>> starting = recorder.startInBackground();
    if (stopping) {
      // The drain is released only after the press, so that the press really meets a release that
      // is still pending.
      drainHeld.set_value();
      QCoro::waitFor(*stopping);
      // Empties the optional while this case's recorder still exists, and keeps later cases from
      // fulfilling the promise again.
      stopping.reset();
    }
    starting.waitForFinished();
    EXPECT_FALSE(starting.result());
    EXPECT_EQ(engines.events().mid(before), c.events);
    ASSERT_TRUE(engines.current());
    // Whichever path was taken, the engine that is current at the end must be the one running,
    // also where the first was replaced.
    EXPECT_TRUE(engines.current()->isRunning());
  }
}
