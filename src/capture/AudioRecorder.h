#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/WavCodec.h"
#include "core/SerialQueue.h"
#include "platform/AudioConverter.h"
#include "platform/AudioEngine.h"

namespace wendril {

class Clock;

// Why a recording could not start.
struct AudioRecorderError {
  enum class Kind {
    noInputAvailable,        // the input reports no sample rate or no channels
    engineFailure,           // the engine's own start error, passed on unchanged
    soundSystemUnavailable,  // the audio system (its server) cannot be reached; it may come back
    abandoned,               // given up before the engine answered (abandonWaits)
  };
  Kind kind = Kind::noInputAvailable;
  QString engineMessage;

  QString localizedDescription() const;
};

// Records the microphone as mono 32-bit float samples at 16,000 Hz, keeps the whole recording
// in memory and hands every converted chunk to an optional listener while recording. Stopping
// waits for the last buffer the hardware delivered and for every tap callback in flight, then
// returns all samples. Diagnostics go to standard output.
//
// Threads: every call into the engine runs, in order, on the recorder's own engine thread, so
// a slow sound server never holds up the caller: startInBackground, bindTargetDevice and
// resetEngine return at once, and stop resumes on the caller's thread through its event loop.
// The one exception is the press: when the engine thread has nothing to do, startInBackground
// installs the tap and starts a stream the engine keeps ready on the caller's thread
// (AudioEngine::startIfReady), which waits on no server, so that a loaded machine's delay in
// waking the engine thread neither delays the start nor the first audio. Tap callbacks run on the engine's tap thread.
// The buffer and tap state locks are never held together and no callback runs under a lock.
class AudioRecorder final {
 public:
  static constexpr double targetSampleRate = 16000.0;

  // The recorder makes a fresh engine with `makeEngine` whenever the device binding changes.
  AudioRecorder(AudioEngineFactory makeEngine, AudioConverterFactory makeConverter);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Called at the end of a successful start, on the engine thread.
  std::function<void()> onRecordingStarted;
  // Called during stop, after the in-flight tap callbacks have drained and before the buffer is read.
  std::function<void()> onRecordingStopped;
  // Clears the two above once no call of theirs is under way: a start waiting on a stopped sound
  // server may end on the engine thread while their listener goes away on another.
  void forgetRecordingListeners();
  // Called, on a thread of the engine's, when the connection to the audio system is lost; the
  // next start reconnects. Set it before the first start.
  std::function<void(const QString& reason)> onConnectionLost;
  // Called on the tap thread with every converted chunk, after it was added to the recording.
  // The receiver hands the work to its own queue and returns quickly.
  std::function<void(const std::vector<float>&)> onConvertedAudioChunk;
  // The device id to record from (AudioInputDevice::id); nullopt means the system default input.
  std::optional<uint32_t> targetDeviceID;
  // When set, asked on the engine thread at each start instead of targetDeviceID: finding the
  // chosen device may wait on the sound server.
  std::function<std::optional<uint32_t>()> targetDeviceProvider;

  // Empties the buffer; then, on the engine thread, binds the target device, installs the tap
  // and starts the engine. The future (resumed by co_await on the caller's thread) carries the
  // error, if any. Audio is kept from the moment the engine runs.
  QFuture<std::optional<AudioRecorderError>> startInBackground();
  // startInBackground, waited for.
  std::optional<AudioRecorderError> start();
  // Waits for the last tap buffer, removes the tap, stops the engine, waits for the in-flight
  // tap callbacks, calls onRecordingStopped and returns a copy of the recording. The recorder
  // must outlive the returned task.
  QCoro::Task<std::vector<float>> stop();
  // Under the buffer lock: counts the samples recorded so far and empties the recording when
  // there are fewer than `minimumToKeep`. Returns the count. Recording goes on either way.
  std::size_t keepRecordingIfAtLeast(std::size_t minimumToKeep);
  // Makes the engine record from targetDeviceID, with a fresh engine when the binding changes.
  void bindTargetDevice();
  // Discards the engine for a fresh one, binds the target device and prepares the engine.
  void resetEngine();
  // Waits until the engine thread has done everything asked of it so far.
  void waitUntilIdle();
  // For a quit: ends, now, every start and stop still waiting on the engine thread (a sound server
  // that does not answer keeps it busy), a start with the `abandoned` error and a stop with no
  // samples. What the engine thread was asked still runs there; its answer is dropped. Returns how
  // many waits it ended.
  int abandonWaits();
  // Whether the engine thread has done everything asked of it by `deadline`.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

  // Seconds from the last start call to the first audio that came (measured on `clock`); nullopt
  // when none came.
  std::optional<double> lastStartSecondsToFirstAudio() const;
  // Seconds from the last audio that came to the stop that ended the last recording (measured
  // on `clock`); nullopt when none came.
  std::optional<double> lastStopSecondsAfterAudio() const;
  // What the engine knew of the last start when the last recording stopped; audioBefore also
  // holds when an earlier recording of the same engine gave audio.
  AudioStartFacts lastStartFacts() const;

  static QByteArray encodeWAV(const std::vector<float>& samples) { return WavCodec::encodeWAV(samples); }
  static std::optional<std::vector<float>> decodeWAV(const QByteArray& bytes) { return WavCodec::decodeWAV(bytes); }
  static std::optional<std::vector<float>> decodeRawFloatSamples(const QByteArray& bytes) {
    return WavCodec::decodeRawFloatSamples(bytes);
  }

  // Frames of one tap buffer: 20 ms of the hardware rate, at least 1.
  static uint32_t framesPerTapBuffer(double sampleRate);
  // Output frames made room for when converting `frames` frames at `sampleRate`.
  static uint32_t convertedCapacity(uint32_t frames, double sampleRate);

  // Seams for tests: the monotonic clock, the stop's sleep and where diagnostic lines go.
  Clock* clock;
  std::function<QCoro::Task<>(std::chrono::nanoseconds)> sleep;
  std::function<void(const QString&)> printLine;

 private:
  struct TapSession;

  void handleTapBuffer(TapSession& session, const AudioPCMBuffer& buffer);
  AudioConverter* converter(TapSession& session, const AudioFormat& format);
  void downmixToMono(TapSession& session, const AudioPCMBuffer& buffer);
  void convertAndAppend(AudioConverter& converter, const AudioPCMBuffer& buffer);
  void appendConvertedSamples(std::vector<float> samples);
  void tapCallbackFinished();
  uint64_t stopDelay();
  QCoro::Task<> waitForTapCallbacksToDrain();
  uint64_t nowNanoseconds() const;
  void replaceEngine();
  void makeFreshEngine();
  // `startedAtPress`: the format the press started the engine with, its tap in place.
  std::optional<AudioRecorderError> startOnEngineThread(std::optional<uint32_t> target,
                                                        std::optional<AudioFormat> startedAtPress);
  void printInputFormat(const AudioFormat& hardware);
  // Opens the tap state and installs a tap for `hardware` on the engine.
  void installTap(const AudioFormat& hardware);
  // Counts a task for the engine thread from before it is queued until it is done.
  template <typename F>
  auto onEngineThread(F task, bool counted = false) {
    if (!counted) {
      std::lock_guard lock(engineJobsLock);
      ++engineJobs;
    }
    return engineThread->submit([this, task = std::move(task)]() mutable {
      struct Done {
        AudioRecorder* recorder;
        ~Done() {
          std::lock_guard lock(recorder->engineJobsLock);
          if (--recorder->engineJobs == 0) recorder->engineJobsDone.notify_all();
        }
      } done{this};
      return task();
    });
  }
  // `task` on the engine thread (counted as onEngineThread does); the future finishes with its
  // result, or with `whenAbandoned` as soon as abandonWaits is called, whichever comes first.
  template <typename T, typename F>
  QFuture<T> abandonableOnEngineThread(F task, T whenAbandoned, bool counted = false);
  // True when it replaced the engine.
  bool bindTargetDeviceOnEngineThread(std::optional<uint32_t> target);

  AudioEngineFactory makeEngine;
  AudioConverterFactory makeConverter;
  // Touched only on engineThread, or by the press while engineJobs is 0 (and when the recorder is
  // made and destroyed).
  std::unique_ptr<AudioEngine> engine;
  std::optional<uint32_t> configuredTargetDeviceID;
  std::unique_ptr<SerialQueue> engineThread;
  // Tasks asked of the engine thread and not yet done; none means that no call into the engine
  // runs or waits, and the press may call the engine itself (held meanwhile).
  std::mutex engineJobsLock;
  int engineJobs = 0;
  // False once the recorder is being destroyed, for a stop that resumes after that.
  std::shared_ptr<bool> recorderAlive = std::make_shared<bool>(true);
  // What ends each start or stop still waiting on the engine thread, by its number.
  std::mutex abandonLock;
  std::mutex listenersLock;  // a call of onRecordingStarted/Stopped against their clearing
  void tellListener(const std::function<void()>& listener);
  std::map<uint64_t, std::function<void()>> abandoners;
  uint64_t nextWaitNumber = 0;
  std::condition_variable engineJobsDone;

  std::mutex bufferLock;
  mutable std::mutex tapStateLock;
  std::vector<float> audioBuffer;
  const AudioFormat targetFormat{targetSampleRate, 1, AudioCommonFormat::float32, false};
  const uint64_t stopFlushSlackNanoseconds = 5'000'000;
  uint64_t tapBufferDurationNanoseconds = 20'000'000;
  std::optional<uint64_t> lastConvertedChunkAtNanoseconds;
  uint64_t startCalledAtNanoseconds = 0;
  std::optional<double> startSecondsToFirstAudio;
  std::optional<double> stopSecondsAfterAudio;
  AudioStartFacts stopStartFacts;
  // Whether a recording of the current engine gave audio.
  bool engineGaveAudio = false;
  int inFlightTapCallbacks = 0;
  std::shared_ptr<QPromise<void>> stopWaitContinuation;
  // Whether tap callbacks may begin; closed by stop, so a buffer that slips past the removed tap
  // cannot add samples after stop has read the recording.
  bool tapOpen = false;
  // The converter cache of the installed tap; each start makes a new one, so a callback still
  // running from an earlier tap never shares a converter with the new one.
  std::shared_ptr<TapSession> tapSession;
};

}  // namespace wendril
