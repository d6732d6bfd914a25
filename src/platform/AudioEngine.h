#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/AudioFormat.h"
#include "platform/AudioStartFacts.h"

namespace wendril {

// An audio engine with one input bus: records the current input device and hands the audio
// to a tap, buffer by buffer, on the engine's own tap thread.
class AudioEngine {
 public:
  using TapBlock = std::function<void(const AudioPCMBuffer&)>;

  // Stops the engine and returns only when no tap block runs or will run any more.
  virtual ~AudioEngine() = default;

  // The hardware format of the input bus; a sample rate of 0 or no channels when there is no input.
  virtual AudioFormat inputFormat() = 0;
  // Delivers buffers of `frames` frames in `format` to `block`, replacing any earlier tap.
  virtual void installTap(uint32_t frames, const AudioFormat& format, TapBlock block) = 0;
  // Stops delivering to the tap; a block that is already running is not waited for.
  virtual void removeTap() = 0;
  // Starts recording; the engine's error text when it cannot.
  virtual std::optional<QString> start() = 0;
  // At the press, on the caller's thread, while no other call into the engine runs, so that the
  // press does not wait for the engine thread's turn: the format of an input that can start
  // without a wait on the audio system (a stream kept ready), asking it nothing; nothing when
  // none can.
  virtual std::optional<AudioFormat> readyInputFormat() { return std::nullopt; }
  // As above, after installTap with that format: starts recording at once, without a wait on the
  // audio system. False when it cannot; start then does the whole work.
  virtual bool startIfReady() { return false; }
  // Stops recording; nothing happens when it is not running.
  virtual void stop() = 0;
  // At the release, before the tap is removed: hands the tap what the input captured until now
  // and is still on its way; returns once it has been handed over or the engine gave up waiting.
  virtual void drain() {}
  // Acquires what a start needs, so that the first start is quick.
  virtual void prepare() = 0;
  // Makes the input bus record `deviceID`; 0 on success, else the system's status code.
  virtual int setCurrentDevice(uint32_t deviceID) = 0;
  // Why the audio system cannot be reached now (its server is gone), trying to reach it first;
  // nothing when it can be.
  virtual std::optional<QString> unavailableReason() { return std::nullopt; }
  // Called, on a thread of the engine's, when the connection to the audio system is lost (the
  // server stopped or restarted); the next start connects again.
  virtual void setConnectionLostHandler(std::function<void(const QString& reason)> handler) { (void)handler; }
  // What the engine knew of its last start, asked after its stop.
  virtual AudioStartFacts lastStartFacts() { return {}; }
};

// Makes a fresh engine on the system's default input.
using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

}  // namespace wendril
