#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "input/ChordAction.h"

namespace wendril {

class AudioRecorder;
class HotkeyMonitoring;
class Scheduler;

// The try-it step's one dictation: a key listener of its own bound only to the default
// push-to-talk chord, a recorder of its own (on the microphone the step gives it), and the
// shared transcriber.
// Nothing is pasted, cleaned up, archived or logged. Main thread only; the listener's
// callbacks hop there.
class TryItController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
  Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY changed)
  Q_PROPERTY(bool monitorStartFailed READ monitorStartFailed NOTIFY changed)

 public:
  using HotkeyMonitorFactory = std::function<std::unique_ptr<HotkeyMonitoring>(const ChordBindings&)>;
  using Transcribe = std::function<QFuture<std::optional<QString>>(std::vector<float>)>;
  using RecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

  TryItController(Transcribe transcriber, HotkeyMonitorFactory hotkeyMonitorFactory, RecorderFactory makeRecorder,
                  Scheduler* scheduler = nullptr, QObject* parent = nullptr);
  ~TryItController() override;

  bool isRecording() const { return recording; }
  bool isTranscribing() const { return transcribing; }
  // The last text recognised; never cleared.
  const std::optional<QString>& transcribedText() const { return text; }
  // The listener could not be started after every retry; never cleared.
  bool monitorStartFailed() const { return startFailed; }
  bool hasAdvanced() const { return advanced; }
  int retryCount() const { return retries; }
  HotkeyMonitoring* hotkeyMonitor() const { return monitor.get(); }
  AudioRecorder* audioRecorder() const { return recorder.get(); }

  // Makes the recorder and the listener and starts listening; a failed start is retried every
  // `retryInterval` seconds, `maxRetries` times. Returns at once.
  void start(std::function<void()> onAdvance);
  // Stops and drops the listener, drops the recorder (a recording in progress is discarded) and
  // cancels a pending retry.
  void stop();
  // "Skip", "Continue" and the auto-advance: stops and runs `onContinue`, once.
  void advance(const std::function<void()>& onContinue);

  int maxRetries = 5;
  double retryInterval = 2.0;
  double autoAdvanceDelay = 2.0;

 signals:
  void changed();

 private:
  void handleHold(std::shared_ptr<AudioRecorder> recorder);
  void handleRelease(std::shared_ptr<AudioRecorder> recorder);
  void retryMonitorStart(std::shared_ptr<HotkeyMonitoring> failed, quint64 generation);
  Scheduler& scheduler() const;

  Transcribe transcriber;
  HotkeyMonitorFactory hotkeyMonitorFactory;
  RecorderFactory makeRecorder;
  Scheduler* injectedScheduler;
  std::function<void()> onAdvance;

  bool recording = false;
  bool transcribing = false;
  std::optional<QString> text;
  bool startFailed = false;
  bool advanced = false;
  int retries = 0;
  std::shared_ptr<HotkeyMonitoring> monitor;
  std::shared_ptr<AudioRecorder> recorder;
  // Bumped by every start and stop; a retry of an earlier start does nothing.
  quint64 startGeneration = 0;
  // Releases whose transcription has not come back yet.
  int pendingTranscriptions = 0;
};

}  // namespace wendril
