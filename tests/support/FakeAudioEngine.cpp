#include "support/FakeAudioEngine.h"

namespace wendril::test {

AudioEngineFactory FakeAudioEngineFactory::factory() {
  return [this] { return std::make_unique<FakeAudioEngine>(*this); };
}

QStringList FakeAudioEngineFactory::events() const {
  std::lock_guard lock(mutex);
  return log;
}

int FakeAudioEngineFactory::enginesMade() const {
  std::lock_guard lock(mutex);
  return made;
}

void FakeAudioEngineFactory::record(const QString& event) {
  std::lock_guard lock(mutex);
  log.append(event);
}

FakeAudioEngine::FakeAudioEngine(FakeAudioEngineFactory& owner) : owner(owner) {
  int number = 0;
  {
    std::lock_guard lock(owner.mutex);
    number = ++owner.made;
    owner.live = this;
  }
  owner.record(QStringLiteral("new %1").arg(number));
}

FakeAudioEngine::~FakeAudioEngine() {
  std::lock_guard lock(owner.mutex);
  if (owner.live == this) owner.live = nullptr;
}

AudioFormat FakeAudioEngine::inputFormat() { return owner.inputFormat; }

void FakeAudioEngine::installTap(uint32_t tapFrames, const AudioFormat& tapFormat, TapBlock tapBlock) {
  {
    std::lock_guard lock(mutex);
    block = std::move(tapBlock);
    frames = tapFrames;
    format = tapFormat;
  }
  owner.record(QStringLiteral("installTap %1").arg(tapFrames));
}

void FakeAudioEngine::removeTap() {
  {
    std::lock_guard lock(mutex);
    if (block) removedBlock = std::move(block);
    block = nullptr;
  }
  owner.record(QStringLiteral("removeTap"));
}

std::optional<QString> FakeAudioEngine::start() {
  owner.record(QStringLiteral("start"));
  if (owner.duringStart) owner.duringStart();
  if (owner.startError) return owner.startError;
  std::lock_guard lock(mutex);
  running = true;
  return std::nullopt;
}

std::optional<AudioFormat> FakeAudioEngine::readyInputFormat() {
  return owner.readyAtOnce ? std::optional(owner.inputFormat) : std::nullopt;
}

bool FakeAudioEngine::startIfReady() {
  if (!owner.readyAtOnce) return false;
  owner.record(QStringLiteral("start at once"));
  std::lock_guard lock(mutex);
  running = true;
  return true;
}

void FakeAudioEngine::stop() {
  {
    std::lock_guard lock(mutex);
    running = false;
  }
  owner.record(QStringLiteral("stop"));
}

void FakeAudioEngine::drain() {
  if (owner.duringDrain) owner.duringDrain(*this);
}

std::optional<QString> FakeAudioEngine::unavailableReason() { return owner.unavailable; }

AudioStartFacts FakeAudioEngine::lastStartFacts() { return owner.startFacts; }

void FakeAudioEngine::setConnectionLostHandler(std::function<void(const QString& reason)> handler) {
  std::lock_guard lock(mutex);
  lostHandler = std::move(handler);
}

void FakeAudioEngine::loseConnection(const QString& reason) {
  std::function<void(const QString&)> handler;
  {
    std::lock_guard lock(mutex);
    handler = lostHandler;
  }
  if (handler) handler(reason);
}

void FakeAudioEngine::prepare() { owner.record(QStringLiteral("prepare")); }

int FakeAudioEngine::setCurrentDevice(uint32_t deviceID) {
  owner.record(QStringLiteral("setCurrentDevice %1").arg(deviceID));
  const auto it = owner.setDeviceStatus.find(deviceID);
  return it == owner.setDeviceStatus.end() ? 0 : it->second;
}

bool FakeAudioEngine::deliver(const AudioPCMBuffer& buffer) {
  TapBlock tap;
  {
    std::lock_guard lock(mutex);
    tap = block;
  }
  if (!tap) return false;
  tap(buffer);
  return true;
}

bool FakeAudioEngine::deliverThroughRemovedTap(const AudioPCMBuffer& buffer) {
  TapBlock tap;
  {
    std::lock_guard lock(mutex);
    tap = removedBlock;
  }
  if (!tap) return false;
  tap(buffer);
  return true;
}

AudioPCMBuffer FakeAudioEngine::tapBuffer(float value) const {
  std::lock_guard lock(mutex);
  AudioPCMBuffer buffer;
  buffer.format = format;
  buffer.frameLength = frames;
  buffer.floatData.assign(size_t(frames) * format.channelCount, value);
  return buffer;
}

uint32_t FakeAudioEngine::tapFrames() const {
  std::lock_guard lock(mutex);
  return frames;
}

AudioFormat FakeAudioEngine::tapFormat() const {
  std::lock_guard lock(mutex);
  return format;
}

bool FakeAudioEngine::isRunning() const {
  std::lock_guard lock(mutex);
  return running;
}

}  // namespace wendril::test
