/*
 * Runs a recording from the press to the returned samples. A start opens the tap state, installs a
 * tap and starts the engine; each tap buffer is then mixed down if it has three or more channels,
 * converted to the target format, appended to the buffer and passed to the chunk listener. A stop
 * sleeps long enough for the last buffer, takes the tap and engine down on the engine thread,
 * waits for callbacks still running and copies the buffer. Engine work is counted in engineJobs,
 * which tells a press whether it may touch the engine itself.
 */
#include "capture/AudioRecorder.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/Clock.h"

namespace wendril {

namespace {

// Renders a floating-point number the way the platform's default description does: the
// shortest digits that read back to the same value, at least one digit after the point, and
// exponent form for very small or very large magnitudes (1.0, 0.5, 48000.0, 6.25e-05).
template <typename T>
QString shortestDecimal(T value) {
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  char text[64];
  const T magnitude = std::fabs(value);
  // Zero is kept out of the exponent form, so it renders as 0.0. The bounds test the magnitude, so
  // negative values follow the same rule.
  const bool exponent = magnitude != 0 && (magnitude < T(1e-4) || magnitude >= T(1e16));
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  QString rendered = QString::fromLatin1(text, int(result.ptr - text));
  // Fixed form drops the point for whole numbers: 48000 comes out as "48000" and gets ".0" here.
  if (!exponent && !rendered.contains(QLatin1Char('.'))) rendered += QStringLiteral(".0");
  return rendered;
}

void printToStandardOutput(const QString& line) {
  // One write per line, so lines from the tap thread and the caller's thread never interleave.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

QCoro::Task<> sleepOnTimer(std::chrono::nanoseconds delay) {
  // Rounds up to the timer's whole milliseconds, so the sleep is not cut short: 12.3 ms becomes 13
  // ms.
  co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

}  // namespace

QString AudioRecorderError::localizedDescription() const {
  switch (kind) {
    case Kind::noInputAvailable:
      return QStringLiteral("No audio input device available.");
    case Kind::engineFailure:
    case Kind::soundSystemUnavailable:
      return engineMessage;
    case Kind::abandoned:
      return QStringLiteral("The recording was given up before the sound server answered.");
  }
  return {};
}

struct AudioRecorder::TapSession {
  // Touched only by the tap thread.
  std::unique_ptr<AudioConverter> cachedConverter;
  std::optional<AudioFormat> cachedConverterSourceFormat;
};

AudioRecorder::AudioRecorder(AudioEngineFactory makeEngine, AudioConverterFactory makeConverter)
    : clock(&Clock::system()),
      sleep(sleepOnTimer),
      printLine(printToStandardOutput),
      makeEngine(std::move(makeEngine)),
      makeConverter(std::move(makeConverter)),
      engineThread(std::make_unique<SerialQueue>(QStringLiteral("Wendril Audio Engine"))) {
  makeFreshEngine();
}

// Each engine needs its own handler, so every replacement goes through here. The handler looks up
// onConnectionLost when it fires, which lets the owner set it after construction.
void AudioRecorder::makeFreshEngine() {
  engine = makeEngine();
  engine->setConnectionLostHandler([this](const QString& reason) {
    if (onConnectionLost) onConnectionLost(reason);
  });
}

AudioRecorder::~AudioRecorder() {
  // What was asked of the engine runs first; then destroying the engine waits for its tap
  // thread, so no tap block reaches a dead recorder.
  *recorderAlive = false;
  engineThread.reset();
  engine.reset();
}

void AudioRecorder::waitUntilIdle() {
  // The empty task queues behind everything submitted earlier, so its completion means that work
  // is done.
  engineThread->sync([] {});
}

// The Wait is shared by the queued task and the entry in abandoners, so either may finish last
// without leaving the other a dead promise. An abandoned task still runs to its end; its value is
// then dropped.
template <typename T, typename F>
QFuture<T> AudioRecorder::abandonableOnEngineThread(F task, T whenAbandoned, bool counted) {
  // Whichever comes first, the engine's answer or the abandoning, finishes the promise.
  struct Wait {
    QPromise<T> promise;
    std::atomic<bool> settled{false};
    void settle(T value) {
      // The exchange lets exactly one caller through; a second result or finish on the same
      // promise must not happen.
      if (settled.exchange(true)) return;
      promise.addResult(std::move(value));
      promise.finish();
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->promise.start();
  QFuture<T> future = wait->promise.future();
  uint64_t number;
  {
    std::lock_guard lock(abandonLock);
    number = nextWaitNumber++;
    // Registered before the task is queued. The other way round, a quick task could erase its
    // number first and leave behind an entry that nothing removes.
    abandoners.emplace(number, [wait, whenAbandoned] { wait->settle(whenAbandoned); });
  }
  onEngineThread(
      [this, wait, number, task = std::move(task)]() mutable {
        wait->settle(task());
        std::lock_guard lock(abandonLock);
        abandoners.erase(number);
      },
      counted);
  return future;
}

int AudioRecorder::abandonWaits() {
  std::map<uint64_t, std::function<void()>> ending;
  {
    std::lock_guard lock(abandonLock);
    // Taken out under the lock but called after it, because finishing a promise can run
    // continuations that might need abandonLock themselves.
    ending.swap(abandoners);
  }
  for (auto& [number, abandon] : ending) abandon();
  return int(ending.size());
}

bool AudioRecorder::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(engineJobsLock);
  // False means the deadline passed with work still counted. The wake-up comes from the Done guard
  // in onEngineThread when the count falls to 0.
  return engineJobsDone.wait_until(lock, deadline, [this] { return engineJobs == 0; });
}

uint32_t AudioRecorder::framesPerTapBuffer(double sampleRate) {
  // 48000 Hz gives 960 frames. The lower bound matters below 50 Hz, where the product truncates to
  // 0.
  return std::max<uint32_t>(1, uint32_t(sampleRate * 0.02));
}

uint32_t AudioRecorder::convertedCapacity(uint32_t frames, double sampleRate) {
  // The extra frame covers the fraction lost by truncation: 960 frames at 48000 Hz need 320 and
  // get room for 321.
  return uint32_t(targetSampleRate / sampleRate * double(frames)) + 1;
}

uint64_t AudioRecorder::nowNanoseconds() const { return uint64_t(std::llround(clock->uptimeSeconds() * 1e9)); }

QFuture<std::optional<AudioRecorderError>> AudioRecorder::startInBackground() {
  {
    std::lock_guard lock(bufferLock);
    audioBuffer = {};
  }
  {
    std::lock_guard lock(tapStateLock);
    // Taken on the caller's thread at the press, so the time to first audio includes any wait for
    // the engine thread.
    startCalledAtNanoseconds = nowNanoseconds();
    startSecondsToFirstAudio.reset();
  }
  // A stream kept ready starts here and now, its tap in place, when the engine thread is free and
  // the device stays (a provider's answer is only known there; a different one replaces the
  // engine, and this start with it).
  std::optional<AudioFormat> startedAtPress;
  {
    // Held from the check to the increment below, so no other task can be counted, and so none can
    // reach the engine, while the caller's thread is using it.
    std::lock_guard lock(engineJobsLock);
    if (engineJobs == 0 && (targetDeviceProvider || targetDeviceID == configuredTargetDeviceID)) {
      const std::optional<AudioFormat> ready = engine->readyInputFormat();
      if (ready && ready->sampleRate > 0 && ready->channelCount > 0) {
        // The tap goes in before the start so that the first audio has somewhere to go. If
        // startIfReady then refuses, startedAtPress stays empty and the engine thread removes this
        // tap before a full start.
        installTap(*ready);
        if (engine->startIfReady()) startedAtPress = ready;
      }
    }
    ++engineJobs;
  }
  // The target and provider are copied now, so changing them later affects only the next start.
  // The final true says that this task was already counted above; counting it twice would keep
  // engineJobs from returning to 0.
  return abandonableOnEngineThread<std::optional<AudioRecorderError>>(
      [this, target = targetDeviceID, provider = targetDeviceProvider, startedAtPress] {
        return startOnEngineThread(provider ? provider() : target, startedAtPress);
      },
      AudioRecorderError{AudioRecorderError::Kind::abandoned, {}}, true);
}

std::optional<AudioRecorderError> AudioRecorder::start() {
  QFuture<std::optional<AudioRecorderError>> started = startInBackground();
  started.waitForFinished();
  return started.result();
}

// Finishes a start made at the press, or performs a whole one. If binding replaced the engine, the
// early start went with the old one, and the full path runs on the new engine even though
// startedAtPress is set.
std::optional<AudioRecorderError> AudioRecorder::startOnEngineThread(std::optional<uint32_t> target,
                                                                     std::optional<AudioFormat> startedAtPress) {
  if (!startedAtPress) {
    engine->stop();
    engine->removeTap();
  }
  const bool replaced = bindTargetDeviceOnEngineThread(target);
  if (startedAtPress && !replaced) {
    printInputFormat(*startedAtPress);
    if (onRecordingStarted) onRecordingStarted();
    return std::nullopt;
  }
  // Asked before the format, so an unreachable sound system is reported as such and not as a
  // missing input.
  if (std::optional<QString> reason = engine->unavailableReason()) {
    return AudioRecorderError{AudioRecorderError::Kind::soundSystemUnavailable, *reason};
  }

  const AudioFormat hardware = engine->inputFormat();
  printInputFormat(hardware);
  // Written as a negated comparison so that NaN is refused too. Past this point the rate is used
  // as a divisor.
  if (!(hardware.sampleRate > 0) || hardware.channelCount == 0) {
    return AudioRecorderError{AudioRecorderError::Kind::noInputAvailable, {}};
  }
  installTap(hardware);
  if (std::optional<QString> error = engine->start()) {
    return AudioRecorderError{AudioRecorderError::Kind::engineFailure, *error};
  }
  tellListener(onRecordingStarted);
  return std::nullopt;
}

void AudioRecorder::tellListener(const std::function<void()>& listener) {
  // Held during the call, which makes clearing the listeners wait for it. A listener called from
  // here must not call forgetRecordingListeners, since the mutex is not recursive.
  std::lock_guard lock(listenersLock);
  if (listener) listener();
}

void AudioRecorder::forgetRecordingListeners() {
  std::lock_guard lock(listenersLock);
  onRecordingStarted = nullptr;
  onRecordingStopped = nullptr;
}

void AudioRecorder::printInputFormat(const AudioFormat& hardware) {
  printLine(QStringLiteral("AudioRecorder: input HW format = %1, sampleRate=%2, channels=%3")
                .arg(hardware.description(), shortestDecimal(hardware.sampleRate))
                .arg(hardware.channelCount));
}

void AudioRecorder::installTap(const AudioFormat& hardware) {
  const uint32_t frames = framesPerTapBuffer(hardware.sampleRate);
  {
    // The state is reset and opened before the engine gets the tap; a buffer arriving earlier
    // would be turned away by handleTapBuffer.
    std::lock_guard lock(tapStateLock);
    // The real length of a buffer, which stopDelay relies on: 960 frames at 48000 Hz make 20 ms.
    tapBufferDurationNanoseconds = uint64_t(double(frames) / hardware.sampleRate * 1e9);
    lastConvertedChunkAtNanoseconds.reset();
    inFlightTapCallbacks = 0;
    stopWaitContinuation.reset();
    tapOpen = true;
  }
  tapSession = std::make_shared<TapSession>();

  // The block keeps its own session alive; the recorder itself outlives every block because
  // destroying the engine waits for the tap thread.
  engine->installTap(frames, hardware,
                     [this, session = tapSession](const AudioPCMBuffer& buffer) { handleTapBuffer(*session, buffer); });
}

void AudioRecorder::handleTapBuffer(TapSession& session, const AudioPCMBuffer& buffer) {
  {
    std::lock_guard lock(tapStateLock);
    // Leaves before counting itself, so it must also skip tapCallbackFinished. Every path after
    // the increment has to reach that call, or a stop would wait without end.
    if (!tapOpen) return;
    ++inFlightTapCallbacks;
  }
  if (buffer.format.channelCount < 3) {
    if (AudioConverter* c = converter(session, buffer.format)) convertAndAppend(*c, buffer);
  } else {
    downmixToMono(session, buffer);
  }
  tapCallbackFinished();
}

// Reuses the session's converter while sample rate and channel count stay the same. A failed
// creation leaves the cache null, so the next buffer tries again. No lock is needed because the
// session belongs to the tap thread.
AudioConverter* AudioRecorder::converter(TapSession& session, const AudioFormat& format) {
  if (session.cachedConverter && session.cachedConverterSourceFormat &&
      session.cachedConverterSourceFormat->sampleRate == format.sampleRate &&
      session.cachedConverterSourceFormat->channelCount == format.channelCount) {
    return session.cachedConverter.get();
  }
  session.cachedConverter = makeConverter(format, targetFormat);
  session.cachedConverterSourceFormat = format;
  if (!session.cachedConverter) {
    printLine(QStringLiteral("AudioRecorder: failed to create converter from %1 to %2")
                  .arg(format.description(), targetFormat.description()));
  }
  return session.cachedConverter.get();
}

void AudioRecorder::downmixToMono(TapSession& session, const AudioPCMBuffer& buffer) {
  const uint32_t frames = buffer.frameLength;
  const uint32_t channels = buffer.format.channelCount;
  if (frames == 0 || channels == 0 || !buffer.hasFloatData()) return;

  AudioPCMBuffer mono;
  mono.format = AudioFormat{buffer.format.sampleRate, 1, AudioCommonFormat::float32, false};
  mono.frameLength = frames;
  mono.floatData.resize(frames);
  const float* in = buffer.floatData.data();
  for (uint32_t i = 0; i < frames; ++i) {
    float sum = 0;
    // Samples are interleaved by frame: with 4 channels, frame 2 occupies indexes 8 to 11.
    // Dividing by the channel count keeps the mean within the range of the inputs.
    for (uint32_t c = 0; c < channels; ++c) sum += in[size_t(i) * channels + c];
    mono.floatData[i] = sum / float(channels);
  }
  // Looks up the converter by the mono format, not the hardware's, so the cache holds a
  // one-channel source here.
  if (AudioConverter* c = converter(session, mono.format)) convertAndAppend(*c, mono);
}

void AudioRecorder::convertAndAppend(AudioConverter& converter, const AudioPCMBuffer& buffer) {
  const uint32_t capacity = convertedCapacity(buffer.frameLength, buffer.format.sampleRate);
  std::vector<float> output;
  QString error;
  // A failed conversion loses this buffer only; recording continues with the next one.
  if (!converter.convert(buffer, capacity, output, error)) {
    printLine(QStringLiteral("AudioRecorder: conversion error \u2013 %1").arg(error));
    return;
  }
  // Empty output is not passed on, so it neither counts as first audio nor moves the time of the
  // last chunk.
  if (!output.empty()) appendConvertedSamples(std::move(output));
}

std::size_t AudioRecorder::keepRecordingIfAtLeast(std::size_t minimumToKeep) {
  std::lock_guard lock(bufferLock);
  const std::size_t count = audioBuffer.size();
  // The returned count is the one before clearing: with 500 samples and a minimum of 1600 the
  // buffer is emptied and 500 returned. Exactly the minimum is kept.
  if (count < minimumToKeep) audioBuffer.clear();
  return count;
}

// Takes the two locks in turn, never nested. The listener comes last, outside both, so it may call
// methods that take them.
void AudioRecorder::appendConvertedSamples(std::vector<float> samples) {
  {
    std::lock_guard lock(tapStateLock);
    if (!startSecondsToFirstAudio) {
      const uint64_t now = nowNanoseconds();
      // Set by the first chunk after a start only. The comparison guards the unsigned subtraction,
      // which would wrap to a huge value if the clock read lower.
      startSecondsToFirstAudio = now > startCalledAtNanoseconds ? double(now - startCalledAtNanoseconds) / 1e9 : 0.0;
    }
  }
  {
    std::lock_guard lock(bufferLock);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
  }
  {
    std::lock_guard lock(tapStateLock);
    lastConvertedChunkAtNanoseconds = nowNanoseconds();
  }
  if (onConvertedAudioChunk) onConvertedAudioChunk(samples);
}

void AudioRecorder::tapCallbackFinished() {
  std::shared_ptr<QPromise<void>> continuation;
  {
    std::lock_guard lock(tapStateLock);
    // Clamped because installTap sets the count to 0; a callback left over from an earlier tap
    // would otherwise take it to -1.
    inFlightTapCallbacks = std::max(0, inFlightTapCallbacks - 1);
    // Moving the pointer out leaves the member null, so the promise is finished once. That happens
    // after the lock is released, since the resumed waiter may take it.
    if (inFlightTapCallbacks == 0) continuation = std::move(stopWaitContinuation);
  }
  if (continuation) continuation->finish();
}

// Estimates when the buffer now being filled will arrive, plus 5 ms of slack. With 20 ms buffers
// and the last chunk 8 ms ago it gives 12 + 5 = 17 ms; with no chunk yet, a full 25 ms; with a
// chunk older than one buffer, just the slack.
uint64_t AudioRecorder::stopDelay() {
  std::lock_guard lock(tapStateLock);
  const uint64_t duration = tapBufferDurationNanoseconds;
  if (duration == 0) return 0;
  if (!lastConvertedChunkAtNanoseconds) return duration + stopFlushSlackNanoseconds;
  const uint64_t now = nowNanoseconds();
  const uint64_t elapsed = now > *lastConvertedChunkAtNanoseconds ? now - *lastConvertedChunkAtNanoseconds : 0;
  const uint64_t remaining = elapsed < duration ? duration - elapsed : 0;
  return remaining + stopFlushSlackNanoseconds;
}

QCoro::Task<> AudioRecorder::waitForTapCallbacksToDrain() {
  QFuture<void> drained;
  {
    std::lock_guard lock(tapStateLock);
    // From here on a buffer that slipped past the removed tap adds nothing.
    tapOpen = false;
    // Closing the tap and reading the count under one lock means no new callback can enter
    // afterwards; the count can only fall.
    if (inFlightTapCallbacks < 1) co_return;
    stopWaitContinuation = std::make_shared<QPromise<void>>();
    stopWaitContinuation->start();
    // The future is taken before unlocking, because a finishing callback may move the promise away
    // as soon as the lock is free.
    drained = stopWaitContinuation->future();
  }
  // The last finishing callback fulfils the promise on the tap thread; the wait resumes here.
  co_await drained;
}

std::optional<double> AudioRecorder::lastStartSecondsToFirstAudio() const {
  std::lock_guard lock(tapStateLock);
  return startSecondsToFirstAudio;
}

std::optional<double> AudioRecorder::lastStopSecondsAfterAudio() const {
  std::lock_guard lock(tapStateLock);
  return stopSecondsAfterAudio;
}

AudioStartFacts AudioRecorder::lastStartFacts() const {
  std::lock_guard lock(tapStateLock);
  return stopStartFacts;
}

QCoro::Task<std::vector<float>> AudioRecorder::stop() {
  {
    std::lock_guard lock(tapStateLock);
    // Measured before the sleep below, which would otherwise add its own delay to the figure.
    stopSecondsAfterAudio.reset();
    if (lastConvertedChunkAtNanoseconds) {
      const uint64_t now = nowNanoseconds();
      stopSecondsAfterAudio =
          now > *lastConvertedChunkAtNanoseconds ? double(now - *lastConvertedChunkAtNanoseconds) / 1e9 : 0.0;
    }
  }
  const uint64_t delay = stopDelay();
  if (delay > 0) co_await sleep(std::chrono::nanoseconds(delay));

  // The coroutine keeps its own reference, so the flag can still be read after the wait if the
  // recorder itself is gone.
  const std::shared_ptr<bool> alive = recorderAlive;
  const bool stopped = co_await abandonableOnEngineThread<bool>(
      [this] {
        // Drained while the tap is still installed, so audio handed over by the drain can reach
        // the recording.
        engine->drain();
        engine->removeTap();
        engine->stop();
        AudioStartFacts facts = engine->lastStartFacts();
        std::lock_guard lock(tapStateLock);
        // Read before the next line updates it, so this recording's own audio counts only for
        // later ones. If the first recording on an engine gives audio, the second reports
        // audioBefore as true.
        facts.audioBefore = facts.audioBefore || engineGaveAudio;
        engineGaveAudio = engineGaveAudio || startSecondsToFirstAudio.has_value();
        stopStartFacts = facts;
        return true;
      },
      false);
  // A recorder destroyed meanwhile has stopped its engine itself; an abandoned stop keeps nothing.
  if (!*alive || !stopped) co_return std::vector<float>();
  co_await waitForTapCallbacksToDrain();

  tellListener(onRecordingStopped);

  std::vector<float> samples;
  {
    std::lock_guard lock(bufferLock);
    // A copy, not a move: the recording stays in audioBuffer until the next start empties it.
    samples = audioBuffer;
  }
  const size_t n = samples.size();
  printLine(QStringLiteral("AudioRecorder: stopped, buffer has %1 samples (%2s of audio)")
                .arg(n)
                .arg(shortestDecimal(double(n) / targetSampleRate)));
  if (n > 0) {
    float peak = 0;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    printLine(QStringLiteral("AudioRecorder: max amplitude = %1").arg(shortestDecimal(peak)));
  }
  co_return samples;
}

// A fresh engine has no device bound, so the configured id is forgotten with the old one, as is
// the note that it gave audio.
void AudioRecorder::replaceEngine() {
  engine->stop();
  makeFreshEngine();
  configuredTargetDeviceID.reset();
  std::lock_guard lock(tapStateLock);
  engineGaveAudio = false;
}

void AudioRecorder::bindTargetDevice() {
  onEngineThread([this, target = targetDeviceID] { bindTargetDeviceOnEngineThread(target); });
}

bool AudioRecorder::bindTargetDeviceOnEngineThread(std::optional<uint32_t> target) {
  if (!target) {
    if (!configuredTargetDeviceID) return false;
    replaceEngine();  // the fresh engine records the default input
    return true;
  }
  // Going from no device to 42 replaces the engine, 42 again changes nothing, and 42 to none
  // replaces it once more.
  if (configuredTargetDeviceID == target) return false;
  replaceEngine();
  const uint32_t id = *target;
  const int status = engine->setCurrentDevice(id);
  if (status == 0) {
    configuredTargetDeviceID = id;
    printLine(QStringLiteral("AudioRecorder: targeting device %1 directly on audio unit").arg(id));
  } else {
    // configuredTargetDeviceID stays empty after a failure, so the next bind to the same device
    // tries again instead of taking it as done.
    printLine(QStringLiteral("AudioRecorder: failed to set device %1 on audio unit, status=%2").arg(id).arg(status));
  }
  return true;
}

void AudioRecorder::resetEngine() {
  onEngineThread([this, target = targetDeviceID] {
    replaceEngine();
    // replaceEngine has just cleared the configured id, so a target is applied anew even if it was
    // bound before. Preparing comes last, on the engine that will record.
    bindTargetDeviceOnEngineThread(target);
    engine->prepare();
  });
}

}  // namespace wendril
