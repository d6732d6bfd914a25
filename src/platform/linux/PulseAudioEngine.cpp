#include "platform/linux/PulseAudioEngine.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wendril {

namespace {

QString noInputMessage() { return QStringLiteral("No audio input device available."); }

}  // namespace

PulseAudioEngine::PulseAudioEngine()
    : printLine([](const QString& line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
      }),
      connection(QStringLiteral("Wendril")) {
  // The press's uncork and the first audio pass through its thread.
  connection.quickWakeups = true;
  connection.onConnectionLost = [this](const QString& reason) {
    watchedContext = nullptr;  // a new connection is watched afresh
    reportLost(QStringLiteral("The connection to the sound server was lost (%1).").arg(reason));
  };
}

void PulseAudioEngine::reportLost(const QString& reason) {
  std::function<void(const QString&)> handler;
  {
    std::lock_guard lock(lostMutex);
    handler = lostHandler;
  }
  if (handler) handler(reason);
}

void PulseAudioEngine::setConnectionLostHandler(std::function<void(const QString& reason)> handler) {
  std::lock_guard lock(lostMutex);
  lostHandler = std::move(handler);
}

std::optional<QString> PulseAudioEngine::unavailableReason() {
  if (connection.ensureConnected()) return std::nullopt;
  return QStringLiteral("The sound server (PulseAudio) cannot be reached.");
}

PulseAudioEngine::~PulseAudioEngine() {
  stop();
  {
    PulseConnection::Lock lock(connection);
    disconnectStreamLocked();
    if (watchedContext && watchedContext == connection.context()) {
      pa_context_set_subscribe_callback(watchedContext, nullptr, nullptr);
    }
    watchedContext = nullptr;
  }
  {
    std::lock_guard lock(tapMutex);
    exiting = true;
  }
  tapWake.notify_all();
  if (tapThread.joinable()) tapThread.join();
}

AudioEngineFactory PulseAudioEngine::factory() {
  return [] { return std::make_unique<PulseAudioEngine>(); };
}

std::optional<PulseSourceInfo> PulseAudioEngine::currentSource() {
  if (deviceIndex) return connection.source(*deviceIndex);
  const std::optional<QString> name = connection.defaultSourceName();
  if (!name) return std::nullopt;
  return connection.source(*name);
}

AudioFormat PulseAudioEngine::inputFormat() {
  if (keepStreamBetweenRecordings) {
    PulseConnection::Lock lock(connection);
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY && !streamMoved) return streamFormat;
  }
  const std::optional<PulseSourceInfo> source = currentSource();
  // With no microphone PulseAudio's default source is often the monitor of an output.
  if (!source || source->isMonitor) return AudioFormat{0, 0, AudioCommonFormat::float32, true};
  return AudioFormat{double(source->rate), source->channels, AudioCommonFormat::float32, true};
}

int PulseAudioEngine::setCurrentDevice(uint32_t deviceID) {
  if (!connection.ensureConnected()) return PA_ERR_CONNECTIONREFUSED;
  const std::optional<PulseSourceInfo> source = connection.source(deviceID);
  if (!source || source->isMonitor) return PA_ERR_NOENTITY;
  if (deviceIndex != deviceID) {
    PulseConnection::Lock lock(connection);
    disconnectStreamLocked();  // it records another source
  }
  deviceIndex = deviceID;
  return 0;
}

void PulseAudioEngine::prepare() {
  if (!connection.ensureConnected() || !keepStreamBetweenRecordings) return;
  {
    PulseConnection::Lock lock(connection);
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY && !streamMoved) return;
  }
  const std::optional<PulseSourceInfo> source = currentSource();
  if (!source || source->isMonitor) return;
  openStream(*source, AudioFormat{double(source->rate), source->channels, AudioCommonFormat::float32, true}, true);
}

void PulseAudioEngine::installTap(uint32_t frames, const AudioFormat& format, TapBlock block) {
  std::lock_guard lock(tapMutex);
  tapBlock = std::move(block);
  tapFrames = frames;
  tapFormat = format;
  queued.clear();
}

void PulseAudioEngine::removeTap() {
  std::lock_guard lock(tapMutex);
  tapBlock = nullptr;
  tapFrames = 0;
  queued.clear();
}

bool PulseAudioEngine::preparedStreamFits(const AudioFormat& format) {
  return keepStreamBetweenRecordings && stream && pa_stream_get_state(stream) == PA_STREAM_READY && !streamMoved &&
         format.sampleRate == streamFormat.sampleRate && format.channelCount == streamFormat.channelCount;
}

std::optional<QString> PulseAudioEngine::start() {
  AudioFormat wanted;
  {
    std::lock_guard lock(tapMutex);
    if (capturing) return std::nullopt;
    wanted = tapFrames > 0 ? tapFormat : streamFormat;
  }
  {
    PulseConnection::Lock lock(connection);
    beginStartFactsLocked();
    if (preparedStreamFits(wanted)) return uncorkPreparedStream();
    disconnectStreamLocked();
  }
  if (!connection.ensureConnected()) return connection.lastError();
  const std::optional<PulseSourceInfo> source = currentSource();
  if (!source || source->isMonitor) return noInputMessage();
  AudioFormat format{double(source->rate), source->channels, AudioCommonFormat::float32, true};
  {
    std::lock_guard lock(tapMutex);
    if (tapFrames > 0) format = tapFormat;
  }
  return openStream(*source, format, false);
}

// These two wait on no server: the lock is the main loop's, which holds it only while it hands
// out what came (never while it waits), and the uncork is sent without waiting for its answer.
std::optional<AudioFormat> PulseAudioEngine::readyInputFormat() {
  PulseConnection::Lock lock(connection);
  if (!preparedStreamFits(streamFormat)) return std::nullopt;
  return streamFormat;
}

bool PulseAudioEngine::startIfReady() {
  PulseConnection::Lock lock(connection);
  {
    std::lock_guard tapLock(tapMutex);
    if (capturing || tapFrames == 0 || !preparedStreamFits(tapFormat)) return false;
  }
  beginStartFactsLocked();
  return !uncorkPreparedStream();
}

std::optional<QString> PulseAudioEngine::uncorkPreparedStream() {
  {
    std::lock_guard tapLock(tapMutex);
    queued.clear();
    capturing = true;
    warming = false;
  }
  cancelWarmUpTimerLocked();
  dropReplacementLocked();
  // Not waited for: the server starts capturing as soon as it reads this, and a slow server
  // must not hold up the start. What it captures from then on is kept.
  ++uncorksSent;
  pa_operation* op = pa_stream_cork(stream, 0, onUncorked, this);
  if (!op) {
    --uncorksSent;
    const QString error = connection.lastError();
    disconnectStreamLocked();
    return error;
  }
  pa_operation_unref(op);
  if (!tapThread.joinable()) tapThread = std::thread([this] { runTapThread(); });
  return std::nullopt;
}

std::optional<QString> PulseAudioEngine::openStream(const PulseSourceInfo& source, const AudioFormat& format,
                                                    bool corked) {
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(format.sampleRate), uint8_t(format.channelCount)};
  if (format.channelCount > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sampleFormat)) return noInputMessage();
  pa_channel_map map;
  pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
  // Fragments of one tap buffer (20 ms) keep the delay from speech to chunk small.
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xff, sizeof attributes);
  attributes.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &sampleFormat));

  PulseConnection::Lock lock(connection);
  disconnectStreamLocked();
  stream = pa_stream_new(connection.context(), "Wendril microphone", &sampleFormat, &map);
  if (!stream) return connection.lastError();
  {
    std::lock_guard tapLock(tapMutex);
    queued.clear();
    queuedFrameBytes = pa_frame_size(&sampleFormat);
    tapFormat = format;
    capturing = !corked;
    warming = corked;
  }
  streamFormat = format;
  streamMoved = false;
  pa_stream_set_state_callback(stream, onStreamState, this);
  pa_stream_set_read_callback(stream, onStreamRead, this);
  pa_stream_set_moved_callback(stream, onStreamMoved, this);
  streamSourceName = deviceIndex ? source.name.toUtf8() : QByteArray();
  streamSampleFormat = sampleFormat;
  streamAttributes = attributes;
  // Without a chosen device the stream follows the server's default source. A stream kept for
  // later starts uncorked all the same and corks at its first audio (see onStreamRead).
  const pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
  if (pa_stream_connect_record(stream, deviceIndex ? streamSourceName.constData() : nullptr, &attributes, flags) < 0) {
    const QString error = connection.lastError();
    disconnectStreamLocked();
    return error;
  }
  const auto settled = [this] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (!connection.waitLocked(settled, connection.timeout) || pa_stream_get_state(stream) != PA_STREAM_READY) {
    const QString error = connection.lastError();
    disconnectStreamLocked();
    return error;
  }
  if (!corked) startAnsweredAt = std::chrono::steady_clock::now();
  // A stream opened at a press is kept corked after it as well.
  if (keepStreamBetweenRecordings) watchPlaybackLocked();
  if (corked) {
    bool stillWarming = false;
    {
      std::lock_guard tapLock(tapMutex);
      stillWarming = warming;
    }
    if (stillWarming) {
      timeval when;
      pa_gettimeofday(&when);
      pa_timeval_add(&when, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(warmUpLimit).count()));
      warmUpTimer = connection.api()->time_new(connection.api(), &when, onWarmUpOver, this);
    }
  }
  if (!tapThread.joinable()) tapThread = std::thread([this] { runTapThread(); });
  return std::nullopt;
}

void PulseAudioEngine::beginStartFactsLocked() {
  startFacts = AudioStartFacts{};
  startFacts.serverAnswered = false;
  startFacts.audioBefore = gaveAudio;
  startFacts.sourceSuspended =
      stream && pa_stream_get_state(stream) == PA_STREAM_READY && pa_stream_is_suspended(stream) > 0;
  startFacts.streamRenewed = replacements != replacementsAtLastStop;
  startAskedAt = std::chrono::steady_clock::now();
  startAnsweredAt.reset();
}

// The server answers corks in order: once the last uncork is answered, the start is taken.
void PulseAudioEngine::onUncorked(pa_stream*, int success, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  ++engine->uncorksAnswered;
  if (success && engine->uncorksAnswered == engine->uncorksSent && !engine->startAnsweredAt) {
    engine->startAnsweredAt = std::chrono::steady_clock::now();
  }
}

AudioStartFacts PulseAudioEngine::lastStartFacts() {
  PulseConnection::Lock lock(connection);
  return stoppedStartFacts;
}

void PulseAudioEngine::cancelWarmUpTimerLocked() {
  if (!warmUpTimer) return;
  connection.api()->time_free(warmUpTimer);
  warmUpTimer = nullptr;
}

void PulseAudioEngine::onWarmUpOver(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  engine->cancelWarmUpTimerLocked();
  bool gaveUp = false;
  {
    std::lock_guard lock(engine->tapMutex);
    gaveUp = engine->warming && !engine->capturing;
  }
  if (!gaveUp || !engine->stream) return;
  engine->corkWarmStreamLocked();
  engine->printLine(QStringLiteral("PulseAudioEngine: the microphone gave no audio within %1 s of opening; its "
                                   "stream is paused until the next recording.")
                        .arg(double(engine->warmUpLimit.count()) / 1000.0));
}

// On the main loop's thread: the kept stream stops warming and corks until the next start.
void PulseAudioEngine::corkWarmStreamLocked() {
  {
    std::lock_guard lock(tapMutex);
    if (!warming) return;
    warming = false;
    if (capturing) return;
    ++unacknowledgedCorks;
  }
  cancelWarmUpTimerLocked();
  if (pa_operation* op = pa_stream_cork(stream, 1, onCorked, this)) {
    pa_operation_unref(op);
  } else {
    std::lock_guard lock(tapMutex);
    unacknowledgedCorks = std::max(0, unacknowledgedCorks - 1);
  }
}

// The server may hand over the end of a hold well after the release when it is starved of CPU:
// it is this recording's, and the release waits (a bounded time) for it instead of dropping it.
void PulseAudioEngine::drain() {
  const auto deadline = std::chrono::steady_clock::now() + drainLimit;
  {
    PulseConnection::Lock lock(connection);
    {
      std::lock_guard tapLock(tapMutex);
      if (!capturing || !tapBlock || !stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
      draining = true;
      ++unacknowledgedCorks;
    }
    drainCorkAnswered = drainSynced = false;
    pa_operation* op = pa_stream_cork(stream, 1, onDrainCorked, this);
    if (!op) {
      std::lock_guard tapLock(tapMutex);
      draining = false;
      unacknowledgedCorks = std::max(0, unacknowledgedCorks - 1);
      return;
    }
    pa_operation_unref(op);
    corkedByDrain = true;
    connection.waitLocked([this] { return drainSynced || !stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); },
                          drainLimit);
  }
  std::unique_lock tapLock(tapMutex);
  flushing = true;
  tapWake.notify_one();
  tapIdle.wait_until(tapLock, deadline, [this] { return !tapBlock || (queued.empty() && !delivering); });
  draining = flushing = false;
}

void PulseAudioEngine::onDrainCorked(pa_stream* stream, int, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  {
    std::lock_guard tapLock(engine->tapMutex);
    engine->unacknowledgedCorks = std::max(0, engine->unacknowledgedCorks - 1);
    if (!engine->draining || stream != engine->stream) return;
  }
  // What the server captured before the cork may be sent after its answer; it has arrived by
  // the answer to one more request.
  engine->drainCorkAnswered = true;
  if (pa_operation* op = pa_stream_update_timing_info(stream, onDrainSynced, engine)) {
    pa_operation_unref(op);
  } else {
    engine->drainSynced = true;
    engine->connection.signal();
  }
}

void PulseAudioEngine::onDrainSynced(pa_stream*, int, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  // An answer that came before this drain's cork was answered belongs to an earlier one.
  if (!engine->drainCorkAnswered) return;
  engine->drainSynced = true;
  engine->connection.signal();
}

void PulseAudioEngine::stop() {
  PulseConnection::Lock lock(connection);
  const bool corkedAlready = corkedByDrain;
  corkedByDrain = false;
  bool wasCapturing = false;
  {
    std::lock_guard tapLock(tapMutex);
    wasCapturing = capturing;
    capturing = false;
    queued.clear();
  }
  if (wasCapturing) {
    stoppedStartFacts = startFacts;
    stoppedStartFacts.serverAnswered = startAnsweredAt.has_value();
    if (startAnsweredAt) {
      stoppedStartFacts.serverAnswerSeconds = std::chrono::duration<double>(*startAnsweredAt - startAskedAt).count();
    }
    replacementsAtLastStop = replacements;
  }
  if (!stream) return;
  if (!keepStreamBetweenRecordings || pa_stream_get_state(stream) != PA_STREAM_READY) {
    disconnectStreamLocked();
    return;
  }
  if (!wasCapturing || corkedAlready) return;
  {
    std::lock_guard tapLock(tapMutex);
    ++unacknowledgedCorks;
  }
  pa_operation* op = pa_stream_cork(stream, 1, onCorked, this);
  if (op) {
    pa_operation_unref(op);
  } else {
    disconnectStreamLocked();
  }
}

void PulseAudioEngine::onCorked(pa_stream*, int, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  std::lock_guard tapLock(engine->tapMutex);
  engine->unacknowledgedCorks = std::max(0, engine->unacknowledgedCorks - 1);
}

void PulseAudioEngine::disconnectStreamLocked() {
  cancelWarmUpTimerLocked();
  dropReplacementLocked();
  corkedByDrain = false;
  if (!stream) return;
  // Its pending operations (a cork) are cancelled with it and will never be acknowledged.
  {
    std::lock_guard tapLock(tapMutex);
    capturing = false;
    warming = false;
    unacknowledgedCorks = 0;
  }
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
  uncorksSent = uncorksAnswered = 0;
}

// PulseAudio rewinds the recording streams of a source when the output it monitors rewinds
// (a player starts, resumes or changes volume there), corked ones too: a corked stream's queue
// steps back by each rewind and, at the uncork, the server drops as much fresh audio as all the
// rewinds of the idle time added up (tens of milliseconds each, seconds after minutes beside a
// looping player). A fresh stream owes nothing: after each such change the kept stream is
// replaced by a new corked one. Nothing is replaced while the source is suspended, where
// nothing rewinds and a new stream would only wake it.
void PulseAudioEngine::watchPlaybackLocked() {
  pa_context* context = connection.context();
  if (!context || watchedContext == context) return;
  watchedContext = context;
  pa_context_set_subscribe_callback(context, onServerEvent, this);
  if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

void PulseAudioEngine::onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) return;
  static_cast<PulseAudioEngine*>(userdata)->replaceKeptStreamLocked();
}

void PulseAudioEngine::replaceKeptStreamLocked() {
  if (!keepStreamBetweenRecordings || !stream || pa_stream_get_state(stream) != PA_STREAM_READY || streamMoved ||
      pa_stream_is_suspended(stream) > 0) {
    return;
  }
  {
    std::lock_guard lock(tapMutex);
    // A warming stream is uncorked and a recording one runs: the server rewinds their audio.
    if (capturing || warming) return;
  }
  if (replacement) {
    replaceAgain = true;  // the change may have come after the replacement's queue began
    return;
  }
  replaceAgain = false;
  replacement = pa_stream_new(connection.context(), "Wendril microphone", &streamSampleFormat, nullptr);
  if (!replacement) return;
  pa_stream_set_state_callback(replacement, onReplacementState, this);
  const pa_stream_flags_t flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
  if (pa_stream_connect_record(replacement, streamSourceName.isEmpty() ? nullptr : streamSourceName.constData(),
                               &streamAttributes, flags) < 0) {
    dropReplacementLocked();
  }
}

void PulseAudioEngine::onReplacementState(pa_stream* replacement, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  if (replacement != engine->replacement) return;
  const pa_stream_state_t state = pa_stream_get_state(replacement);
  if (state == PA_STREAM_READY) {
    engine->swapInReplacementLocked();
  } else if (!PA_STREAM_IS_GOOD(state)) {
    engine->dropReplacementLocked();
  }
}

void PulseAudioEngine::swapInReplacementLocked() {
  pa_stream* fresh = replacement;
  replacement = nullptr;
  bool inUse = false;
  {
    std::lock_guard lock(tapMutex);
    inUse = capturing || warming;
  }
  if (inUse || !stream) {
    pa_stream_set_state_callback(fresh, nullptr, nullptr);
    pa_stream_disconnect(fresh);
    pa_stream_unref(fresh);
    return;
  }
  pa_stream* old = stream;
  pa_stream_set_read_callback(old, nullptr, nullptr);
  pa_stream_set_state_callback(old, nullptr, nullptr);
  pa_stream_set_moved_callback(old, nullptr, nullptr);
  pa_stream_disconnect(old);
  pa_stream_unref(old);
  stream = fresh;
  streamMoved = false;
  {
    // A cork of the old stream will never be acknowledged; the fresh one has sent nothing.
    std::lock_guard lock(tapMutex);
    unacknowledgedCorks = 0;
    queued.clear();
  }
  uncorksSent = uncorksAnswered = 0;
  pa_stream_set_state_callback(stream, onStreamState, this);
  pa_stream_set_read_callback(stream, onStreamRead, this);
  pa_stream_set_moved_callback(stream, onStreamMoved, this);
  ++replacements;
  if (replaceAgain) replaceKeptStreamLocked();
}

void PulseAudioEngine::dropReplacementLocked() {
  replaceAgain = false;
  if (!replacement) return;
  pa_stream_set_state_callback(replacement, nullptr, nullptr);
  pa_stream_disconnect(replacement);
  pa_stream_unref(replacement);
  replacement = nullptr;
}

void PulseAudioEngine::onStreamMoved(pa_stream*, void* userdata) {
  static_cast<PulseAudioEngine*>(userdata)->streamMoved = true;
}

void PulseAudioEngine::onStreamState(pa_stream* stream, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  // A stream that ended while its context lives lost its source (a microphone unplugged); the
  // context's own end is reported by the connection.
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED &&
      pa_context_get_state(pa_stream_get_context(stream)) == PA_CONTEXT_READY) {
    engine->reportLost(QStringLiteral("The microphone stream ended (%1).")
                           .arg(QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))))));
  }
  engine->connection.signal();
}

void PulseAudioEngine::onStreamRead(pa_stream* stream, size_t, void* userdata) {
  auto* engine = static_cast<PulseAudioEngine*>(userdata);
  // A source that a new stream wakes from suspension (a desktop's virtual microphone, the
  // monitor of a null output) first runs a block of up to two seconds ahead, before the new
  // stream's latency counts; a stream uncorked within that block gets nothing of it, and a press
  // then loses its first second or two. Its first audio says that block is over: only then does
  // the kept stream cork, and the uncork at the press records from its first millisecond.
  if (stream == engine->stream) engine->corkWarmStreamLocked();
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (data) {  // a hole (no data) is skipped
      engine->gaveAudio = true;
      engine->receive(data, bytes);
    }
    pa_stream_drop(stream);
  }
}

void PulseAudioEngine::receive(const void* data, size_t bytes) {
  {
    std::lock_guard lock(tapMutex);
    // Audio sent before the last cork was read belongs to the recording before; while a release
    // drains, only its own cork may be unanswered.
    if (!tapBlock || queuedFrameBytes == 0 || !capturing || unacknowledgedCorks > (draining ? 1 : 0)) return;
    const char* p = static_cast<const char*>(data);
    queued.insert(queued.end(), p, p + bytes);
    framesKept += bytes / queuedFrameBytes;
    const size_t limit = size_t(maxQueuedSeconds * tapFormat.sampleRate) * queuedFrameBytes;
    if (queued.size() > limit) {
      const size_t excess = queued.size() - limit;
      queued.erase(queued.begin(), queued.begin() + ptrdiff_t(excess - excess % queuedFrameBytes));
    }
  }
  tapWake.notify_one();
}

void PulseAudioEngine::runTapThread() {
  pthread_setname_np(pthread_self(), "Wendril Audio Tap");
  PulseConnection::preferQuickWakeups();
  std::unique_lock lock(tapMutex);
  while (true) {
    tapWake.wait(lock, [this] {
      return exiting || (tapBlock && tapFrames > 0 && queuedFrameBytes > 0 &&
                         queued.size() >= (flushing ? queuedFrameBytes : size_t(tapFrames) * queuedFrameBytes));
    });
    if (exiting) return;
    const size_t bytes =
        std::min(size_t(tapFrames) * queuedFrameBytes, queued.size() - queued.size() % queuedFrameBytes);
    AudioPCMBuffer buffer;
    buffer.format = tapFormat;
    buffer.frameLength = uint32_t(bytes / queuedFrameBytes);
    buffer.floatData.resize(bytes / sizeof(float));
    std::memcpy(buffer.floatData.data(), queued.data(), bytes);
    queued.erase(queued.begin(), queued.begin() + ptrdiff_t(bytes));
    const TapBlock block = tapBlock;
    delivering = true;
    lock.unlock();
    block(buffer);
    lock.lock();
    delivering = false;
    tapIdle.notify_all();
  }
}

}  // namespace wendril
