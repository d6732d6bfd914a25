#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/AudioEngine.h"

namespace wendril::test {

class FakeAudioEngine;

// Makes fake engines and keeps what they were asked, across the engines a recorder replaces.
// Tests deliver tap buffers through current() on whatever thread they choose.
class FakeAudioEngineFactory {
 public:
  AudioEngineFactory factory();

  // The engine made last, while it lives.
  FakeAudioEngine* current() const { return live; }

  // What new engines report and answer.
  AudioFormat inputFormat{48000, 1, AudioCommonFormat::float32, true};
  std::optional<QString> startError;
  // While set, the audio system cannot be reached and this is why.
  std::optional<QString> unavailable;
  std::map<uint32_t, int> setDeviceStatus;  // status per device id; 0 when not listed
  // Runs inside start, on the recorder's engine thread, before the engine runs: a test holds
  // it to make a start that takes long, as a loaded sound server's does.
  std::function<void()> duringStart;
  // Whether new engines can start at the press, on the caller's thread (event "start at once"),
  // as one with a stream kept ready can, in inputFormat.
  bool readyAtOnce = false;
  // Runs inside drain, on the recorder's engine thread, with the draining engine: a test hands
  // over the end of a hold there, as a real engine does with what was still on its way.
  std::function<void(FakeAudioEngine&)> duringDrain;
  // What engines report of their last start.
  AudioStartFacts startFacts;

  // Calls in order, e.g. "new 2", "setCurrentDevice 73", "installTap 960", "start", "stop".
  QStringList events() const;
  int enginesMade() const;

 private:
  friend class FakeAudioEngine;
  void record(const QString& event);

  mutable std::mutex mutex;
  QStringList log;
  int made = 0;
  FakeAudioEngine* live = nullptr;
};

class FakeAudioEngine final : public AudioEngine {
 public:
  explicit FakeAudioEngine(FakeAudioEngineFactory& owner);
  ~FakeAudioEngine() override;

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

  // Tells the engine's owner that the connection to the audio system was lost.
  void loseConnection(const QString& reason);
  // Runs the tap block with `buffer` on the calling thread; false when no tap is installed.
  bool deliver(const AudioPCMBuffer& buffer);
  // Runs the tap block that removeTap took away, as a real engine may for a buffer it had
  // already picked up; false when no tap was removed.
  bool deliverThroughRemovedTap(const AudioPCMBuffer& buffer);
  // A buffer of the installed tap's size and format, every sample `value`.
  AudioPCMBuffer tapBuffer(float value) const;

  uint32_t tapFrames() const;
  AudioFormat tapFormat() const;
  bool isRunning() const;

 private:
  FakeAudioEngineFactory& owner;
  mutable std::mutex mutex;
  TapBlock block;
  TapBlock removedBlock;
  std::function<void(const QString&)> lostHandler;
  uint32_t frames = 0;
  AudioFormat format;
  bool running = false;
};

}  // namespace wendril::test
