#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/AudioEngine.h"
#include "platform/linux/PulseConnection.h"

namespace wendril {

// Records one PulseAudio source (the chosen one, else the server's default) as 32-bit float
// frames at the source's own rate and channel count. PulseAudio's main loop only queues what
// arrives; the engine's tap thread cuts it into buffers of the tap's size and calls the tap
// holding no lock.
//
// Between recordings the stream stays connected and corked: the server then captures nothing
// for it (no microphone in use), and a start is one uncork instead of a new stream, which a
// loaded server takes long to set up. A kept stream is opened uncorked and corks once its first
// audio came (see onStreamRead).
class PulseAudioEngine final : public AudioEngine {
 public:
  PulseAudioEngine();
  ~PulseAudioEngine() override;

  // Makes fresh engines for the recorder.
  static AudioEngineFactory factory();

  AudioFormat inputFormat() override;
  void installTap(uint32_t frames, const AudioFormat& format, TapBlock block) override;
  void removeTap() override;
  std::optional<QString> start() override;
  std::optional<AudioFormat> readyInputFormat() override;
  bool startIfReady() override;
  void stop() override;
  void drain() override;
  void prepare() override;
  int setCurrentDevice(uint32_t deviceID) override;
  std::optional<QString> unavailableReason() override;
  void setConnectionLostHandler(std::function<void(const QString& reason)> handler) override;
  AudioStartFacts lastStartFacts() override;

  // At most this much audio waits for the tap thread; older audio is dropped beyond it.
  static constexpr double maxQueuedSeconds = 10.0;

  // Off, each start opens a new stream and each stop closes it (the way starts used to be,
  // kept for comparison in the benchmark).
  bool keepStreamBetweenRecordings = true;
  // How often the kept stream was replaced after playback changed (read under no lock, for tests).
  std::atomic<int> replacements{0};
  // Frames of recordings handed to the tap or waiting for it (read under no lock, for tests).
  std::atomic<uint64_t> framesKept{0};
  // A kept stream that has no first audio this long after it opened is corked all the same:
  // otherwise the microphone shows as in use between dictations for good.
  std::chrono::milliseconds warmUpLimit{3000};
  // How long a release waits for audio the server captured before it (a loaded server hands it
  // over late); what comes later is lost.
  std::chrono::milliseconds drainLimit{1000};
  // Where the engine's notes go (standard output unless set).
  std::function<void(const QString&)> printLine;

 private:
  std::optional<PulseSourceInfo> currentSource();
  void disconnectStreamLocked();
  std::optional<QString> openStream(const PulseSourceInfo& source, const AudioFormat& format, bool corked);
  std::optional<QString> uncorkPreparedStream();
  bool preparedStreamFits(const AudioFormat& format);
  void receive(const void* data, size_t bytes);
  void runTapThread();
  static void onStreamRead(pa_stream* stream, size_t bytes, void* userdata);
  static void onStreamState(pa_stream* stream, void* userdata);
  static void onStreamMoved(pa_stream* stream, void* userdata);
  static void onCorked(pa_stream* stream, int success, void* userdata);
  static void onUncorked(pa_stream* stream, int success, void* userdata);
  static void onDrainCorked(pa_stream* stream, int success, void* userdata);
  static void onDrainSynced(pa_stream* stream, int success, void* userdata);
  void beginStartFactsLocked();
  static void onWarmUpOver(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);
  void corkWarmStreamLocked();
  void cancelWarmUpTimerLocked();
  void watchPlaybackLocked();
  void replaceKeptStreamLocked();
  void swapInReplacementLocked();
  void dropReplacementLocked();
  static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
  static void onReplacementState(pa_stream* stream, void* userdata);

  void reportLost(const QString& reason);

  PulseConnection connection;
  std::optional<uint32_t> deviceIndex;
  std::mutex lostMutex;
  std::function<void(const QString& reason)> lostHandler;
  pa_stream* stream = nullptr;
  AudioFormat streamFormat;  // the format `stream` was opened with
  // Under the main loop's lock: the stream moved to another source since it was checked (the
  // default source changed), so the next start looks at the source again.
  bool streamMoved = false;
  pa_time_event* warmUpTimer = nullptr;  // under the main loop's lock
  // What the kept stream was connected with, for its replacements (see replaceKeptStreamLocked).
  QByteArray streamSourceName;  // empty: the server's default source
  pa_sample_spec streamSampleFormat{};
  pa_buffer_attr streamAttributes{};
  // Under the main loop's lock: the fresh corked stream being connected, whether playback
  // changed again meanwhile, and the context whose playback is watched.
  pa_stream* replacement = nullptr;
  bool replaceAgain = false;
  pa_context* watchedContext = nullptr;
  // Under the main loop's lock: what the last start met, for lastStartFacts.
  bool gaveAudio = false;  // a stream of this engine had audio
  AudioStartFacts startFacts;
  AudioStartFacts stoppedStartFacts;
  std::chrono::steady_clock::time_point startAskedAt;
  std::optional<std::chrono::steady_clock::time_point> startAnsweredAt;
  int uncorksSent = 0;
  int uncorksAnswered = 0;
  int replacementsAtLastStop = 0;
  // Under the main loop's lock: the release's cork was sent (stop sends none), answered, and
  // followed by one more round trip, so that what the server sent before it has arrived.
  bool corkedByDrain = false;
  bool drainCorkAnswered = false;
  bool drainSynced = false;

  std::mutex tapMutex;
  std::condition_variable tapWake;
  TapBlock tapBlock;
  uint32_t tapFrames = 0;
  AudioFormat tapFormat;
  std::vector<char> queued;  // whole frames of the running stream, oldest first
  size_t queuedFrameBytes = 0;
  // Whether arriving audio belongs to a recording; false while corked.
  bool capturing = false;
  // A kept stream, opened uncorked, that has had no audio yet; it corks at its first.
  bool warming = false;
  // Corks sent and not yet acknowledged: audio the server sent before them is an earlier
  // recording's tail.
  int unacknowledgedCorks = 0;
  // A release is draining the stream: what arrives before its cork's answer is still this
  // recording's; once `flushing`, the tap thread hands over a last buffer shorter than a tap's.
  bool draining = false;
  bool flushing = false;
  bool delivering = false;  // the tap thread runs the tap block
  std::condition_variable tapIdle;
  bool exiting = false;
  std::thread tapThread;
};

}  // namespace wendril
