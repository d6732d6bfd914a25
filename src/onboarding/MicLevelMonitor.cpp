/*
 * Measures microphone loudness while started. The engine's tap computes a level per buffer and
 * posts it to the main thread, where setLevel stores it and signals listeners. Each start and stop
 * changes a shared session number, so a level posted under an earlier session is dropped on
 * arrival.
 */
#include "onboarding/MicLevelMonitor.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/PermissionChecker.h"
#include "core/MainThread.h"

namespace wendril {

MicLevelMonitor::MicLevelMonitor(AudioEngineFactory makeEngine, std::function<std::optional<uint32_t>()> inputDeviceID,
                                 QObject* parent)
    : QObject(parent), makeEngine(std::move(makeEngine)), inputDeviceID(std::move(inputDeviceID)) {}

MicLevelMonitor::~MicLevelMonitor() {
  if (activeEngine) {
    activeEngine->removeTap();
    activeEngine->stop();
  }
}

// Samples are interleaved, so stepping by the channel count reads the first channel only. The RMS
// is scaled by 10 and capped: a steady 0.05 gives 0.5, and 0.1 or more gives 1. An empty buffer
// gives 0.
float MicLevelMonitor::levelOf(const AudioPCMBuffer& buffer) {
  if (!buffer.hasFloatData()) return 0;
  const uint32_t frames = buffer.frameLength;
  const uint32_t stride = buffer.format.channelCount;
  double sum = 0;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const double sample = buffer.floatData[size_t(frame) * stride];
    sum += sample * sample;
  }
  const double rms = std::sqrt(sum / (frames == 0 ? 1 : frames));
  return static_cast<float>(std::min(rms * 10.0, 1.0));
}

// Returns quietly, with running still false, if permission, an engine or a usable input format is
// lacking.
void MicLevelMonitor::start() {
  if (running) return;
  if (PermissionChecker::current().microphoneStatus() != MicrophoneAuthorization::granted) return;
  if (!makeEngine) return;
  std::unique_ptr<AudioEngine> engine = makeEngine();
  if (!engine) return;
  if (const std::optional<uint32_t> device = inputDeviceID ? inputDeviceID() : std::nullopt) {
    // A device that cannot be bound leaves the engine on the default input.
    engine->setCurrentDevice(*device);
  }
  // Read after the device is chosen, since the format belongs to the current input.
  const AudioFormat format = engine->inputFormat();
  if (!(format.sampleRate > 0) || format.channelCount == 0) return;

  const uint64_t mySession = ++*session;
  std::weak_ptr<uint64_t> currentSession = session;
  QPointer<MicLevelMonitor> self(this);
  engine->installTap(tapFrames, format, [self, currentSession, mySession](const AudioPCMBuffer& buffer) {
    if (!buffer.hasFloatData()) return;
    const float value = levelOf(buffer);
    postToMainThread([self, currentSession, mySession, value] {
      // The weak pointer does not keep the session alive, so lock() fails once the monitor has
      // released it.
      const std::shared_ptr<uint64_t> live = currentSession.lock();
      if (!self || !live || *live != mySession || !self->running) return;
      self->setLevel(value);
    });
  });
  // A truthy result means the engine did not start; the local pointer then destroys it on return.
  if (engine->start()) {
    engine->removeTap();
    return;
  }
  activeEngine = std::move(engine);
  running = true;
}

void MicLevelMonitor::stop() {
  // Comes first so that levels already posted cannot overwrite the zero set below.
  ++*session;
  if (activeEngine) {
    activeEngine->removeTap();
    activeEngine->stop();
  }
  activeEngine.reset();
  running = false;
  setLevel(0);
}

void MicLevelMonitor::setLevel(float value) {
  currentLevel = value;
  emit levelChanged();
}

}  // namespace wendril
