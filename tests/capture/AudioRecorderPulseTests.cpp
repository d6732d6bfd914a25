// Records through the real PulseAudio engine from the private server's 440 Hz sine source
// (tests/support/with-x11.sh starts it).
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "AudioSignalAnalysis.h"
#include "capture/AudioDeviceManager.h"
#include "capture/AudioRecorder.h"
#include "core/SettingsStore.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "support/PulseServer.h"

using namespace wendril;
using namespace std::chrono_literals;

namespace {

const QString sineSource = QStringLiteral("sine_input");

// Runs pactl against the private server; its standard output, trimmed.
QString pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) {
    ADD_FAILURE() << "pactl " << arguments.join(' ').toStdString() << " failed";
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(AudioRecorderPulse, RecordsOneSecondOfTheSineSource) {
  PulseAudioDevices devices;
  const std::vector<AudioInputDevice> inputs = AudioDeviceManager::inputDevices(devices);
  const auto sine =
      std::find_if(inputs.begin(), inputs.end(), [](const AudioInputDevice& d) { return d.uid == sineSource; });
  ASSERT_NE(sine, inputs.end()) << "the private PulseAudio server's sine source is listed";
  EXPECT_FALSE(sine->name.isEmpty());

  InMemorySettingsStore defaults;
  defaults.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, sineSource);
  const std::optional<uint32_t> deviceID = AudioDeviceManager::selectedInputDeviceID(devices, defaults);
  ASSERT_EQ(deviceID, sine->id);

  AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  recorder.targetDeviceID = deviceID;
  std::mutex mutex;
  std::condition_variable arrived;
  size_t received = 0;
  std::vector<size_t> chunkSizes;
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    {
      std::lock_guard lock(mutex);
      received += chunk.size();
      chunkSizes.push_back(chunk.size());
    }
    arrived.notify_all();
  };

  const auto started = std::chrono::steady_clock::now();
  const std::optional<AudioRecorderError> error = recorder.start();
  ASSERT_FALSE(error) << error->localizedDescription().toStdString();
  {
    // A real second of audio has to arrive; the deadline only keeps a broken server from hanging the test.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return received >= 16000; })) << received << " samples arrived";
  }
  const std::vector<float> samples = QCoro::waitFor(recorder.stop());
  const double heldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples.size(), received) << "stop returns every converted sample";
    const size_t fullChunks =
        size_t(std::count_if(chunkSizes.begin(), chunkSizes.end(), [](size_t n) { return n >= 319 && n <= 321; }));
    EXPECT_GE(fullChunks * 10, chunkSizes.size() * 9) << "20 ms tap buffers give chunks of about 320 samples";
  }
  // The sine source hands over its audio in blocks of two seconds, so more than the second
  // asked for may arrive before the stop: one block by the time the recording took, starting
  // with the first, and everything the server sent before the stop is kept. The first second is
  // what is examined.
  ASSERT_GE(samples.size(), 16000u);
  const size_t blocks = size_t(std::floor(heldSeconds / 2.0)) + 1;
  EXPECT_LE(samples.size(), blocks * 2u * 16000u + 640u) << heldSeconds << " s from the start to the stop's end";
  const std::vector<float> oneSecond(samples.begin(), samples.begin() + 16000);
  const std::vector<float> settled(oneSecond.begin() + 320, oneSecond.end());
  EXPECT_NEAR(test::zeroCrossingFrequency(settled, 16000), 440.0, 5.0) << "16,000 samples per second of audio";
  const double at440 = test::tonePower(settled, 440, 16000);
  EXPECT_GT(at440, 1e-4) << "the sine is audible";
  for (const double other : {220.0, 400.0, 480.0, 880.0, 1000.0}) {
    EXPECT_GT(at440, 100 * test::tonePower(settled, other, 16000)) << other << " Hz";
  }
}

TEST(AudioRecorderPulse, WithoutAServerThereIsNoInput) {
  const QByteArray previous = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/wendril-test/native");
  {
    AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
    bool started = false;
    recorder.onRecordingStarted = [&] { started = true; };
    const std::optional<AudioRecorderError> error = recorder.start();
    ASSERT_TRUE(error);
    // Not a missing microphone: the server itself is away, and may come back.
    EXPECT_EQ(error->kind, AudioRecorderError::Kind::soundSystemUnavailable);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("The sound server (PulseAudio) cannot be reached."));
    EXPECT_FALSE(started);

    PulseAudioDevices devices;
    EXPECT_TRUE(AudioDeviceManager::inputDevices(devices).empty());
  }
  if (previous.isNull()) {
    qunsetenv("PULSE_SERVER");
  } else {
    qputenv("PULSE_SERVER", previous);
  }
}

TEST(AudioRecorderPulse, TheMonitorOfAnOutputIsNoMicrophone) {
  const QString module = pactl({"load-module", "module-null-sink", "sink_name=wendril_test_output"});
  ASSERT_FALSE(module.isEmpty());
  const QString monitor = QStringLiteral("wendril_test_output.monitor");
  // Later tests in this process share the server: put it back even when an assertion fails.
  struct Restore {
    QString module;
    ~Restore() {
      pactl({"set-default-source", sineSource});
      pactl({"unload-module", module});
    }
  } restore{module};

  PulseAudioDevices devices;
  bool sineListed = false;
  for (const AudioInputDevice& device : AudioDeviceManager::inputDevices(devices)) {
    EXPECT_NE(device.uid, monitor);
    sineListed = sineListed || device.uid == sineSource;
  }
  EXPECT_TRUE(sineListed);

  // With only a monitor as the default source there is no input to record.
  pactl({"set-default-source", monitor});
  {
    AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
    const std::optional<AudioRecorderError> error = recorder.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("No audio input device available."));
  }
}

namespace {

// Waits (the deadline only guards against a hang) until `done` holds; checked whenever `arrived`
// is notified, and at the latest every 50 ms.
bool waitFor(std::mutex& mutex, std::condition_variable& arrived, const std::function<bool()>& done) {
  std::unique_lock lock(mutex);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (arrived.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 50ms)) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
  }
  return true;
}

}  // namespace

TEST(AudioRecorderPulse, ARestartOfTheServerIsReportedAndTheNextStartRecordsAgain) {
  ASSERT_TRUE(test::pulseServerRuns());
  // Later tests in this process need the server: it runs again whatever happens here.
  test::PulseServerRestart restart;

  AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  std::mutex mutex;
  std::condition_variable arrived;
  size_t received = 0;
  QStringList lost;
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    {
      std::lock_guard lock(mutex);
      received += chunk.size();
    }
    arrived.notify_all();
  };
  recorder.onConnectionLost = [&](const QString& reason) {
    {
      std::lock_guard lock(mutex);
      lost.append(reason);
    }
    arrived.notify_all();
  };
  const auto record = [&]() -> std::vector<float> {
    {
      std::lock_guard lock(mutex);
      received = 0;
    }
    const std::optional<AudioRecorderError> error = recorder.start();
    EXPECT_FALSE(error) << error->localizedDescription().toStdString();
    if (error) return {};
    EXPECT_TRUE(waitFor(mutex, arrived, [&] { return received >= 1600; })) << received << " samples arrived";
    return QCoro::waitFor(recorder.stop());
  };
  EXPECT_GE(record().size(), 1600u);

  ASSERT_TRUE(test::stopPulseServer());
  EXPECT_TRUE(waitFor(mutex, arrived, [&] { return !lost.isEmpty(); })) << "the lost server was never reported";
  EXPECT_TRUE(lost.value(0).startsWith("The connection to the sound server was lost")) << lost.value(0).toStdString();
  ASSERT_TRUE(waitFor(mutex, arrived, [] { return !test::pulseServerRuns(); }));
  const std::optional<AudioRecorderError> away = recorder.start();
  ASSERT_TRUE(away);
  EXPECT_EQ(away->kind, AudioRecorderError::Kind::soundSystemUnavailable);

  ASSERT_TRUE(test::startPulseServer());
  const std::vector<float> samples = record();
  ASSERT_GE(samples.size(), 1600u);
  const std::vector<float> settled(samples.begin() + 320, samples.begin() + 1600);
  EXPECT_GT(test::tonePower(settled, 440, 16000), 1e-4) << "the sine is heard again";
}

namespace {

// The server's recording streams: index and whether each is corked (capturing nothing).
std::vector<std::pair<QString, bool>> sourceOutputs() {
  std::vector<std::pair<QString, bool>> found;
  for (const QString& line : pactl({"list", "source-outputs"}).split('\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith("Source Output #")) found.push_back({trimmed.mid(15), false});
    if (trimmed.startsWith("Corked:") && !found.empty()) found.back().second = trimmed.endsWith("yes");
  }
  return found;
}

}  // namespace

TEST(AudioRecorderPulse, TheMicrophoneIsInUseOnlyWhileRecordingAndItsStreamStaysReady) {
  std::mutex mutex;
  std::condition_variable arrived;
  size_t received = 0;
  std::vector<std::pair<QString, bool>> outputs;
  const auto settles = [&](auto done) {
    return waitFor(mutex, arrived, [&] {
      outputs = sourceOutputs();
      return done();
    });
  };
  {
    AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
    recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
      {
        std::lock_guard lock(mutex);
        received += chunk.size();
      }
      arrived.notify_all();
    };
    // Made ready at start-up: a stream that captures nothing.
    recorder.resetEngine();
    recorder.waitUntilIdle();
    ASSERT_TRUE(settles([&] { return outputs.size() == 1 && outputs[0].second; }));
    const QString stream = outputs[0].first;

    for (int recording = 0; recording < 2; ++recording) {
      SCOPED_TRACE(recording);
      {
        std::lock_guard lock(mutex);
        received = 0;
      }
      const std::optional<AudioRecorderError> error = recorder.start();
      ASSERT_FALSE(error) << error->localizedDescription().toStdString();
      ASSERT_TRUE(waitFor(mutex, arrived, [&] { return received >= 1600; })) << received << " samples arrived";
      outputs = sourceOutputs();
      ASSERT_EQ(outputs.size(), 1u);
      EXPECT_EQ(outputs[0].first, stream) << "the same stream records again";
      EXPECT_FALSE(outputs[0].second) << "the microphone is in use while recording";

      const std::vector<float> samples = QCoro::waitFor(recorder.stop());
      EXPECT_GE(samples.size(), 1600u);
      const std::vector<float> settled(samples.begin() + 320, samples.begin() + 1600);
      EXPECT_GT(test::tonePower(settled, 440, 16000), 1e-4) << "the first audio of the recording is the sine";
      ASSERT_TRUE(settles([&] { return outputs.size() == 1 && outputs[0].second; }))
          << "between recordings the microphone is not in use";
    }
  }
  EXPECT_TRUE(settles([&] { return outputs.empty(); })) << "a recorder that is gone leaves no stream behind";
}

// On a loaded machine the engine thread may get its turn late: the press reaches the server
// without it, and the audio reaches the recording meanwhile.
TEST(AudioRecorderPulse, APressReachesTheServerWithoutWaitingForTheEngineThread) {
  ASSERT_TRUE(test::pulseServerRuns());
  AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  recorder.printLine = [](const QString&) {};
  std::mutex mutex;
  std::condition_variable changed;
  size_t received = 0;
  bool released = false;
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    {
      std::lock_guard lock(mutex);
      received += chunk.size();
    }
    changed.notify_all();
  };
  recorder.resetEngine();
  recorder.waitUntilIdle();
  ASSERT_TRUE(waitFor(mutex, changed, [] {
    const std::vector<std::pair<QString, bool>> outputs = sourceOutputs();
    return outputs.size() == 1 && outputs[0].second;
  })) << "the stream is kept ready";

  // The engine thread is held where it finds the chosen microphone.
  recorder.targetDeviceProvider = [&]() -> std::optional<uint32_t> {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    return std::nullopt;
  };
  QFuture<std::optional<AudioRecorderError>> starting = recorder.startInBackground();
  EXPECT_TRUE(waitFor(mutex, changed, [&] {
    const std::vector<std::pair<QString, bool>> outputs = sourceOutputs();
    return outputs.size() == 1 && !outputs[0].second && received >= 1600;
  })) << "the server records and its audio reaches the recording while the engine thread is held";
  const size_t receivedWhileHeld = received;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  starting.waitForFinished();
  ASSERT_FALSE(starting.result()) << starting.result()->localizedDescription().toStdString();
  const std::vector<float> samples = QCoro::waitFor(recorder.stop());

  EXPECT_GE(samples.size(), receivedWhileHeld) << "what came while the engine thread was held is the recording's start";
  ASSERT_GE(samples.size(), 1600u);
  const std::vector<float> settled(samples.begin() + 320, samples.begin() + 1600);
  EXPECT_GT(test::tonePower(settled, 440, 16000), 1e-4) << "the first audio of the recording is the sine";
}

// On a starved machine the tap thread falls behind the server: at the release, what the server
// sent is handed over before the recording ends instead of going with the tap.
TEST(AudioRecorderPulse, AReleaseKeepsEveryFrameTheServerSentWhenTheTapIsBehind) {
  ASSERT_TRUE(test::pulseServerRuns());
  PulseAudioEngine* engine = nullptr;
  AudioRecorder recorder(
      [&] {
        auto made = std::make_unique<PulseAudioEngine>();
        made->drainLimit = 30s;  // only a guard against a hang: an instrumented build converts slowly
        engine = made.get();
        return made;
      },
      LibSampleRateConverter::factory());
  recorder.printLine = [](const QString&) {};
  std::mutex mutex;
  std::condition_variable changed;
  size_t received = 0;
  bool released = false;
  // The tap is held at its first chunk until the release: the rest of the hold waits in the engine.
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    std::unique_lock lock(mutex);
    received += chunk.size();
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  recorder.sleep = [&](std::chrono::nanoseconds) -> QCoro::Task<> {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    co_return;
  };
  const std::optional<AudioRecorderError> error = recorder.start();
  ASSERT_FALSE(error) << error->localizedDescription().toStdString();
  ASSERT_TRUE(waitFor(mutex, changed, [&] { return received > 0; }));
  // The user holds the keys for another second.
  std::this_thread::sleep_for(1s);
  const std::vector<float> samples = QCoro::waitFor(recorder.stop());

  const double rate = engine->inputFormat().sampleRate;
  ASSERT_GT(rate, 0);
  const double sent = double(engine->framesKept) / rate;
  std::lock_guard lock(mutex);
  EXPECT_EQ(samples.size(), received) << "stop returns every converted sample";
  // The converter may hold back a few samples of its last buffer.
  EXPECT_GE(double(samples.size()), sent * AudioRecorder::targetSampleRate - 320)
      << samples.size() / AudioRecorder::targetSampleRate << " s kept of " << sent << " s the server sent";
}

// A hold that gave nothing is told by what the stop knew: whether the server had taken the start
// and whether the microphone gave audio before.
TEST(AudioRecorderPulse, AStopKnowsWhetherTheServerTookTheStartAndWhetherTheMicrophoneWasHeardBefore) {
  ASSERT_TRUE(test::pulseServerRuns());
  std::mutex mutex;
  std::condition_variable arrived;
  size_t received = 0;
  AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    {
      std::lock_guard lock(mutex);
      received += chunk.size();
    }
    arrived.notify_all();
  };
  recorder.resetEngine();
  recorder.waitUntilIdle();
  const auto heardHold = [&] {
    {
      std::lock_guard lock(mutex);
      received = 0;
    }
    const std::optional<AudioRecorderError> error = recorder.start();
    EXPECT_FALSE(error) << error->localizedDescription().toStdString();
    EXPECT_TRUE(waitFor(mutex, arrived, [&] { return received >= 1600; })) << received << " samples arrived";
    QCoro::waitFor(recorder.stop());
    return recorder.lastStartFacts();
  };
  const AudioStartFacts first = heardHold();
  EXPECT_TRUE(first.serverAnswered);
  EXPECT_GE(first.serverAnswerSeconds, 0.0);

  {
    test::PausedPulseServer paused;
    ASSERT_TRUE(paused.paused());
    // The kept stream starts without a round trip, and stops before the server read the start.
    const std::optional<AudioRecorderError> error = recorder.start();
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    QCoro::waitFor(recorder.stop());
  }
  const AudioStartFacts unanswered = recorder.lastStartFacts();
  EXPECT_FALSE(unanswered.serverAnswered);
  EXPECT_TRUE(unanswered.audioBefore) << "the hold before was heard";

  const AudioStartFacts again = heardHold();
  EXPECT_TRUE(again.serverAnswered) << "the server answers once it runs";
  EXPECT_TRUE(again.audioBefore);
}

// A desktop's virtual microphone: a null output's monitor, remapped as a source. On one
// desktop the sound server suspends it once it has been idle for a second (desktops wait 5 s;
// what happens at the press is the same); on another nothing suspends it and a player keeps
// feeding the output, so the source runs all the time. WENDRIL_IDLE_HOLDS and
// WENDRIL_IDLE_GAP_SECONDS make the long runs by hand.
TEST(AudioRecorderPulse, EveryHoldAfterAnIdleGapIsRecordedWhole) {
  struct Case {
    const char* name;
    bool suspends;
    double gapSeconds;  // before each press, beyond the wait for the suspension
  };
  // What a corked stream loses grows with the playback streams started on the output while it
  // waits, not with the time itself: beside a player of short clips, 10 s loses as much as
  // minutes beside one of long files.
  const Case cases[] = {
      {"suspending", true, 0.0},
      {"never suspending", false, 10.0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const QString output = pactl({"load-module", "module-null-sink", "sink_name=wendril_idle_output"});
    const QString remap = pactl({"load-module", "module-remap-source", "master=wendril_idle_output.monitor",
                                 "source_name=wendril_idle_microphone"});
    const QString suspend = row.suspends ? pactl({"load-module", "module-suspend-on-idle", "timeout=1"}) : "";
    QProcess player;
    struct Restore {
      QProcess& player;
      QStringList modules;
      ~Restore() {
        player.kill();  // the shell; its last pacat ends with its clip
        player.waitForFinished();
        for (const QString& module : modules) {
          if (!module.isEmpty()) pactl({"unload-module", module});
        }
      }
    } restore{player, {suspend, remap, output}};
    ASSERT_FALSE(output.isEmpty() || remap.isEmpty() || (row.suspends && suspend.isEmpty()));
    if (!row.suspends) {
      // A player looping short clips of noise (for speech) into the output: each clip is a new
      // playback stream, and each one's start rewinds the output.
      player.start(QStringLiteral("sh"),
                   {"-c",
                    "while :; do head -c 57600 /dev/urandom | pacat --playback "
                    "--device=wendril_idle_output --format=s16le --rate=48000 --channels=2; done"});
      ASSERT_TRUE(player.waitForStarted());
    }
    const auto microphoneState = [] {
      for (const QString& line : pactl({"list", "short", "sources"}).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.value(1) == "wendril_idle_microphone") return fields.value(fields.size() - 1);
      }
      return QString();
    };

    PulseAudioDevices devices;
    std::optional<uint32_t> microphone;
    for (const AudioInputDevice& device : AudioDeviceManager::inputDevices(devices)) {
      if (device.uid == "wendril_idle_microphone") microphone = device.id;
    }
    ASSERT_TRUE(microphone);
    AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
    recorder.printLine = [](const QString&) {};
    recorder.targetDeviceID = microphone;
    // Made ready as at start-up, long before the first press.
    recorder.resetEngine();
    recorder.waitUntilIdle();
    std::mutex mutex;
    std::condition_variable changed;
    // The remapping's own stream never corks; the recorder's does once it is ready.
    ASSERT_TRUE(waitFor(mutex, changed, [] {
      const std::vector<std::pair<QString, bool>> outputs = sourceOutputs();
      return std::any_of(outputs.begin(), outputs.end(), [](const auto& output) { return output.second; });
    }));

    const int holds =
        qEnvironmentVariableIsSet("WENDRIL_IDLE_HOLDS") ? qEnvironmentVariableIntValue("WENDRIL_IDLE_HOLDS") : 2;
    const double gap = qEnvironmentVariableIsSet("WENDRIL_IDLE_GAP_SECONDS")
                           ? qEnvironmentVariable("WENDRIL_IDLE_GAP_SECONDS").toDouble()
                           : row.gapSeconds;
    for (int hold = 0; hold < holds; ++hold) {
      SCOPED_TRACE(hold);
      // The user sits idle before pressing: this is the idle time itself, not a wait for an event.
      if (gap > 0) std::this_thread::sleep_for(std::chrono::duration<double>(gap));
      // Every press comes to a microphone the server has suspended, or to one it never does.
      if (row.suspends) {
        ASSERT_TRUE(waitFor(mutex, changed, [&] { return microphoneState() == "SUSPENDED"; }));
      } else {
        ASSERT_NE(microphoneState(), "SUSPENDED");
      }
      const std::optional<AudioRecorderError> error = recorder.start();
      ASSERT_FALSE(error) << error->localizedDescription().toStdString();
      // The user holds the keys for two seconds.
      std::this_thread::sleep_for(2s);
      const std::vector<float> samples = QCoro::waitFor(recorder.stop());
      EXPECT_GE(samples.size(), size_t(1.9 * AudioRecorder::targetSampleRate))
          << samples.size() / AudioRecorder::targetSampleRate << " s of audio for a 2 s hold after " << gap
          << " s idle; the first came " << recorder.lastStartSecondsToFirstAudio().value_or(-1)
          << " s after the press, the last " << recorder.lastStopSecondsAfterAudio().value_or(-1)
          << " s before the release";
    }
  }
}

// A source that never gives audio (a pipe nothing writes to): the stream kept for the next press
// stops waiting for its first audio, is paused, and says so.
TEST(AudioRecorderPulse, AKeptStreamThatNeverGetsAudioIsPausedAndSaysSo) {
  QTemporaryDir folder;
  const QString module = pactl({"load-module", "module-pipe-source", "source_name=wendril_silent_microphone",
                                "file=" + folder.filePath("silent")});
  struct Restore {
    QString module;
    ~Restore() {
      if (!module.isEmpty()) pactl({"unload-module", module});
    }
  } restore{module};
  ASSERT_FALSE(module.isEmpty());
  PulseAudioDevices devices;
  std::optional<uint32_t> microphone;
  for (const AudioInputDevice& device : AudioDeviceManager::inputDevices(devices)) {
    if (device.uid == "wendril_silent_microphone") microphone = device.id;
  }
  ASSERT_TRUE(microphone);

  std::mutex mutex;
  std::condition_variable changed;
  QStringList notes;
  AudioRecorder recorder(
      [&] {
        auto engine = std::make_unique<PulseAudioEngine>();
        engine->warmUpLimit = 100ms;
        engine->printLine = [&](const QString& line) {
          {
            std::lock_guard lock(mutex);
            notes.append(line);
          }
          changed.notify_all();
        };
        return engine;
      },
      LibSampleRateConverter::factory());
  recorder.printLine = [](const QString&) {};
  recorder.targetDeviceID = microphone;
  recorder.resetEngine();
  recorder.waitUntilIdle();
  ASSERT_TRUE(waitFor(mutex, changed, [&] { return !notes.isEmpty(); }));
  EXPECT_TRUE(waitFor(mutex, changed, [] {
    const std::vector<std::pair<QString, bool>> outputs = sourceOutputs();
    return outputs.size() == 1 && outputs.front().second;
  })) << "the stream is corked";
  std::lock_guard lock(mutex);
  EXPECT_EQ(notes, QStringList{"PulseAudioEngine: the microphone gave no audio within 0.1 s of opening; its stream is "
                               "paused until the next recording."});
}
