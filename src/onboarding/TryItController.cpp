/*
 * Runs push-to-talk dictations for the try-it page. The key listener reports holds and releases,
 * these are posted to the main thread, and a release sends the recorded samples through the
 * transcriber. Text that is not blank is stored and schedules the advance to the next step. A
 * generation number, changed by each start and stop, cancels listener retries that are still
 * pending.
 */
#include "onboarding/TryItController.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QPointer>

#include "capture/AudioRecorder.h"
#include "core/MainThread.h"
#include "input/HotkeyMonitoring.h"
#include "input/KeyChord.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

// Takes everything by value, so the coroutine frame keeps the recorder and the transcriber
// function alive even if stop drops the controller's recorder meanwhile.
QCoro::Task<> runRelease(QPointer<TryItController> self, std::shared_ptr<AudioRecorder> recorder,
                         TryItController::Transcribe transcriber, std::function<void()> finish,
                         std::function<void(std::optional<QString>)> deliver) {
  std::vector<float> samples = co_await recorder->stop();
  std::optional<QString> text = co_await transcriber(std::move(samples));
  // Both callbacks dereference the controller unchecked, so this test has to come before them.
  // finish runs first so that the changed signal sent by deliver already shows the updated
  // transcribing flag.
  if (!self) co_return;
  finish();
  deliver(std::move(text));
}

}  // namespace

TryItController::TryItController(Transcribe transcriber, HotkeyMonitorFactory hotkeyMonitorFactory,
                                 RecorderFactory makeRecorder, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      transcriber(std::move(transcriber)),
      hotkeyMonitorFactory(std::move(hotkeyMonitorFactory)),
      makeRecorder(std::move(makeRecorder)),
      injectedScheduler(scheduler) {}

TryItController::~TryItController() { stop(); }

Scheduler& TryItController::scheduler() const { return injectedScheduler ? *injectedScheduler : Scheduler::main(); }

void TryItController::start(std::function<void()> advanceTo) {
  onAdvance = std::move(advanceTo);
  const quint64 generation = ++startGeneration;
  if (monitor) {
    monitor->stop();
    monitor.reset();
  }
  recorder = makeRecorder ? std::shared_ptr<AudioRecorder>(makeRecorder()) : nullptr;
  if (recorder) recorder->resetEngine();

  if (!hotkeyMonitorFactory) return;
  std::shared_ptr<HotkeyMonitoring> candidate(
      hotkeyMonitorFactory(ChordBindings{{ChordAction::pushToTalk, defaultChord(ChordAction::pushToTalk)}}));
  if (!candidate) return;
  QPointer<TryItController> self(this);
  // Ties the callbacks to the recorder of this start, so an event that arrives after a restart
  // does not reach the newer recorder.
  std::shared_ptr<AudioRecorder> heldRecorder = recorder;
  candidate->onRecordingStart = [self, heldRecorder] {
    postToMainThread([self, heldRecorder] {
      if (self) self->handleHold(heldRecorder);
    });
  };
  candidate->onRecordingStop = [self, heldRecorder] {
    postToMainThread([self, heldRecorder] {
      if (self) self->handleRelease(heldRecorder);
    });
  };
  if (candidate->start()) {
    monitor = std::move(candidate);
  } else {
    retryMonitorStart(std::move(candidate), generation);
  }
}

// With the defaults of 5 retries and 2 seconds, a listener that keeps failing is tried at about 0,
// 2, 4, 6, 8 and 10 seconds; the sixth failure finds retries at 5 and reports it.
void TryItController::retryMonitorStart(std::shared_ptr<HotkeyMonitoring> failed, quint64 generation) {
  if (retries >= maxRetries) {
    failed->stop();
    startFailed = true;
    emit changed();
    return;
  }
  ++retries;
  QPointer<TryItController> self(this);
  scheduler().schedule(retryInterval, [self, failed, generation] {
    // Stopped, restarted or gone meanwhile: this retry is cancelled, and the monitor that never
    // started goes with it.
    if (!self || generation != self->startGeneration) {
      failed->stop();
      return;
    }
    if (failed->start()) {
      self->monitor = failed;
    } else {
      self->retryMonitorStart(failed, generation);
    }
  });
}

void TryItController::stop() {
  ++startGeneration;
  if (monitor) monitor->stop();
  monitor.reset();
  recorder.reset();
}

void TryItController::advance(const std::function<void()>& onContinue) {
  if (advanced) return;
  // Set before the callback, so a button click and a delayed auto-advance cannot both continue.
  advanced = true;
  stop();
  if (onContinue) onContinue();
}

void TryItController::handleHold(std::shared_ptr<AudioRecorder> heldRecorder) {
  recording = true;
  emit changed();
  // A recorder that cannot start is ignored: the release finds an empty recording.
  if (heldRecorder) heldRecorder->start();
}

void TryItController::handleRelease(std::shared_ptr<AudioRecorder> heldRecorder) {
  recording = false;
  transcribing = true;
  ++pendingTranscriptions;
  emit changed();
  QPointer<TryItController> self(this);
  // Counts because releases can overlap: after two, the first result leaves 1 and transcribing
  // stays true; the second leaves 0 and clears it.
  auto finish = [self] { self->transcribing = --self->pendingTranscriptions > 0; };
  auto deliver = [self](std::optional<QString> result) {
    // Blank text is no text: the user is asked to try again, not told that it worked.
    if (result && !result->trimmed().isEmpty()) {
      self->text = *result;
      std::function<void()> advanceTo = self->onAdvance;
      self->scheduler().schedule(self->autoAdvanceDelay, [self, advanceTo] {
        if (self) self->advance(advanceTo);
      });
    }
    emit self->changed();
  };
  // Takes the same two calls as a real transcription, which keeps the count balanced and still
  // emits changed.
  if (!heldRecorder) {
    finish();
    deliver(std::nullopt);
    return;
  }
  runRelease(self, std::move(heldRecorder), transcriber, finish, deliver);
}

}  // namespace wendril
