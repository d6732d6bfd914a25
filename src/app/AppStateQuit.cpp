// A quit during a dictation: the words are brought to their paste while the dictation advances,
// and kept where they can be when it does not get there.

#include <QPointer>
#include <algorithm>

#include "app/AppState.h"
#include "app/CopyHistoryRecording.h"
#include "app/DebugLogStore.h"
#include "capture/AudioRecorder.h"
#include "cleanup/TextCleanupManager.h"
#include "core/Clock.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

QString seconds(double value) { return QString::number(value, 'f', 1); }
QString seconds(std::chrono::milliseconds value) { return QString::number(value.count() / 1000.0); }

}  // namespace

void AppState::noteDictationProgress(const QString& stage) {
  if (!stage.isEmpty()) dictationProgress.stage = stage;
  dictationProgress.at = dictationClock->uptimeSeconds();
}

void AppState::finishDictationBeforeQuit(std::function<void()> done) {
  quitRequested = true;
  quitGaveUpOnDictation = false;
  if (isDictationSettled()) {
    done();
    return;
  }
  debugLogStore.log(DebugLogCategory::model,
                    QStringLiteral("Quitting during a dictation: it is transcribed and pasted without cleanup first."));
  // Ends the recording as the chord's release would; one still starting ends once it is live.
  if (recordingStartInProgress) {
    stopRequestedDuringStart = true;
    noteDictationProgress(QStringLiteral("starting the recording"));
  } else if (status() == AppStatus::recording) {
    noteDictationProgress(QStringLiteral("finishing the recording"));
    stopRecording();
  } else {
    // The quit itself is where the wait for a stall starts.
    noteDictationProgress();
  }
  if (recordingOCRPrefetch) recordingOCRPrefetch->cancel();
  if (const auto cleanup = cleanupUnderWay.lock(); cleanup && !cleanup->future().isFinished()) {
    cleanup->addResult(std::optional<CleanupPassResult>());
    cleanup->finish();
    noteDictationProgress(QStringLiteral("pasting"));
  }
  textCleanupManager->cancelGeneration();

  auto watch = std::make_shared<QuitWatch>();
  watch->startedAt = dictationClock->uptimeSeconds();
  watch->done = std::move(done);
  if (speechEngineWorkTime) watch->engineWork = speechEngineWorkTime();
  quitWatch = watch;
  watch->listener = new QObject(this);
  const auto check = [this, watch] {
    if (!watch->finished && isDictationSettled()) checkDictationBeforeQuit();
  };
  // Queued: the road settles its last flags just after it announces the status.
  connect(this, &AppState::statusChanged, watch->listener, check, Qt::QueuedConnection);
  connect(this, &AppState::pasteEnded, watch->listener, check, Qt::QueuedConnection);
  // The paste going out is progress too.
  connect(this, &AppState::pasteStarted, watch->listener, [this] { noteDictationProgress(); });
  Scheduler& scheduler = quitScheduler ? *quitScheduler : Scheduler::main();
  scheduler.schedule(0, [self = QPointer<AppState>(this), watch] {
    if (self && self->quitWatch == watch) self->checkDictationBeforeQuit();
  });
}

void AppState::checkDictationBeforeQuit() {
  const std::shared_ptr<QuitWatch> watch = quitWatch;
  if (!watch || watch->finished) return;
  const auto finish = [this, watch](bool resumeFirst = false) {
    watch->finished = true;
    quitWatch.reset();
    if (watch->listener) watch->listener->deleteLater();
    // A paste that has not learned where it went by now was no password's, unless it waited for
    // its program or its window with a field that was one or could not be asked: that is not kept.
    for (auto& [pasteID, pending] : pendingPastes) keepInCopyHistory(pending, textPaster.mayBeSecret(pasteID));
    if (!resumeFirst) {
      watch->done();
      return;
    }
    // Queued behind the resumption of what was ended, so those coroutines run to their end (and
    // free what they hold) while the event loop still runs.
    QMetaObject::invokeMethod(this, [watch] { watch->done(); }, Qt::QueuedConnection);
  };
  const double now = dictationClock->uptimeSeconds();
  if (isDictationSettled()) {
    const QString after = seconds(now - watch->startedAt);
    debugLogStore.log(DebugLogCategory::model,
                      watch->pasteFellBack
                          ? QStringLiteral("The dictation ended %1 s after quitting without landing in its target; "
                                           "the line before says where its text is.")
                                .arg(after)
                          : QStringLiteral("The dictation reached its paste %1 s after quitting.").arg(after));
    finish();
    return;
  }
  if (speechEngineWorkTime) {
    const std::optional<std::chrono::milliseconds> work = speechEngineWorkTime();
    // An idle engine host still spends a tick now and then; a working one spends far more.
    if (work && (!watch->engineWork || *work < *watch->engineWork)) {
      watch->engineWork = work;
    } else if (work && *work - *watch->engineWork >= quitEngineWorkStep) {
      watch->engineWork = work;
      noteDictationProgress();
    }
  }
  // The engine's look may have moved the progress past `now`.
  const double sinceProgress = std::max(0.0, now - dictationProgress.at);
  const double sinceQuit = now - watch->startedAt;
  if (dictationProgress.stage != watch->loggedStage) {
    watch->loggedStage = dictationProgress.stage;
    debugLogStore.log(
        DebugLogCategory::model,
        QStringLiteral("Quitting: waiting for the dictation to reach its paste (%1, last progress %2 s ago).")
            .arg(dictationProgress.stage.isEmpty() ? QStringLiteral("under way") : dictationProgress.stage,
                 seconds(sinceProgress)));
  }
  // A millisecond's grace: a look due at a bound may come a hair before it.
  const double limit = quitDictationTimeLimit.count() / 1000.0 - 0.001;
  const double stallLimit = quitDictationStallLimit.count() / 1000.0 - 0.001;
  if (sinceQuit >= limit || sinceProgress >= stallLimit) {
    if (sinceQuit >= limit) {
      debugLogStore.log(
          DebugLogCategory::model,
          QStringLiteral("The dictation did not reach its paste within %1 s of quitting; quitting anyway.")
              .arg(seconds(quitDictationTimeLimit)));
    } else {
      debugLogStore.log(DebugLogCategory::model,
                        QStringLiteral("The dictation made no progress for %1 s (%2); quitting without its paste.")
                            .arg(seconds(quitDictationStallLimit), dictationProgress.stage));
    }
    debugLogStore.log(DebugLogCategory::model, keepDictationThatMissedItsPaste());
    // A recording start or stop still waiting on a sound server that does not answer ends here.
    quitGaveUpOnDictation = true;
    const int ended = audioRecorder.abandonWaits();
    if (ended > 0) {
      debugLogStore.log(DebugLogCategory::model,
                        QStringLiteral("Quitting without waiting any longer for the sound server to start or stop "
                                       "the recording."));
    }
    finish(ended > 0);
    return;
  }
  // At least a millisecond on, so the next look sees time pass.
  const double next = std::max(
      0.001, std::min({quitProgressCheckInterval.count() / 1000.0, limit - sinceQuit, stallLimit - sinceProgress}));
  Scheduler& scheduler = quitScheduler ? *quitScheduler : Scheduler::main();
  scheduler.schedule(next, [self = QPointer<AppState>(this), watch] {
    if (self && self->quitWatch == watch) self->checkDictationBeforeQuit();
  });
}

void AppState::dropDictationAtQuit() {
  setIsRecording(false);
  isTranscribing = false;
  if (pipelineOwner == PipelineOwner::liveRecording) pipelineOwner.reset();
}

QString AppState::keepDictationThatMissedItsPaste() {
  if (!isDictationInProgress()) {
    // Only its paste is still out: the text was kept when it was handed over.
    return copyHistoryStore ? QStringLiteral("Its text is kept in Copy History.")
                            : QStringLiteral("Its text may not have been pasted.");
  }
  if (!dictationAudioUnderWay) {
    return QStringLiteral("Its recording had not ended, so nothing of it is kept.");
  }
  const std::vector<float> samples = std::move(*dictationAudioUnderWay);
  dictationAudioUnderWay.reset();
  if (!transcriptionLabEnabled()) {
    return QStringLiteral("Its recording is not kept: the Transcription Lab is off.");
  }
  if (archiveRecording(samples, RecordingTranscriptionResult{}, std::nullopt, std::nullopt)) {
    return QStringLiteral("Its recording is kept in the Transcription Lab.");
  }
  return QStringLiteral("Its recording could not be kept in the Transcription Lab.");
}

}  // namespace wendril
