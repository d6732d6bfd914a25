#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/AudioEngine.h"

namespace wendril {

// The live loudness of the microphone for the setup step's meter: taps an audio engine of its
// own and publishes one value per buffer, 0 (silence) to 1 (an RMS of 0.1 or more). Records
// and keeps nothing. Main thread only; the tap runs on the engine's thread.
class MicLevelMonitor : public QObject {
  Q_OBJECT
  Q_PROPERTY(float level READ level NOTIFY levelChanged)

 public:
  static constexpr uint32_t tapFrames = 1024;

  // `makeEngine` makes a fresh engine on the system's default input; `inputDeviceID` names the
  // device to listen to (absent: that default).
  MicLevelMonitor(AudioEngineFactory makeEngine, std::function<std::optional<uint32_t>()> inputDeviceID,
                  QObject* parent = nullptr);
  ~MicLevelMonitor() override;

  float level() const { return currentLevel; }
  bool isRunning() const { return running; }
  AudioEngine* engine() const { return activeEngine.get(); }

  // Starts listening when the microphone is granted and the input has a usable format; else,
  // and while running, does nothing. Never prompts.
  void start();
  // Stops listening and drops the level to 0.
  void stop();

  // The meter value of one buffer: RMS of channel 0 times 10, capped at 1.
  static float levelOf(const AudioPCMBuffer& buffer);

 signals:
  void levelChanged();

 private:
  void setLevel(float value);

  AudioEngineFactory makeEngine;
  std::function<std::optional<uint32_t>()> inputDeviceID;
  float currentLevel = 0;
  std::unique_ptr<AudioEngine> activeEngine;
  bool running = false;
  // Bumped by every start and stop, so a value posted by an earlier tap never shows.
  std::shared_ptr<uint64_t> session = std::make_shared<uint64_t>(0);
};

}  // namespace wendril
