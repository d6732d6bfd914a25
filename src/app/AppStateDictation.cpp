// The dictation road: from the start chord to the microphone, and from the stop chord to
// the paste and back to `ready`.

#include <qcoro/qcorofuture.h>

#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUuid>
#include <utility>

#include "app/AppState.h"
#include "app/CleanupPass.h"
#include "app/CopyHistoryRecording.h"
#include "app/DebugLogStore.h"
#include "app/RecordingOverlayController.h"
#include "app/TranscriptionLabArchiving.h"
#include "app/UsageStatsStore.h"
#include "capture/AudioRecorder.h"
#include "capture/FrontmostWindowOCRService.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "core/Clock.h"
#include "core/MainThread.h"
#include "core/PlainText.h"
#include "paste/TextPaster.h"
#include "speech/ChunkedRecordingTranscriptionSession.h"
#include "speech/RecordingSessionCoordinator.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/RecordingTranscriptionSession.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool pillShows(const RecordingOverlayController* overlay, OverlayMessage::Kind kind) {
  return overlay && overlay->currentMessage() && overlay->currentMessage()->kind() == kind;
}

}  // namespace

void AppState::installDictationRoad(StreamingSpeechEngine* streamingEngine, FrontmostWindowOCRService* ocrService) {
  dictationClock = &Clock::system();
  scheduleOnMainQueue = [this](double seconds, std::function<void()> work) {
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), this, std::move(work));
  };
  if (streamingEngine)
    recordingSessionFactory = std::make_unique<RecordingSessionFactory>(*modelManager, *streamingEngine);

  RecordingOCRPrefetch::Capture capture;
  if (ocrService) {
    ocrService->debugLogger = debugLogger;
    ocrService->sensitiveDebugLogger = sensitiveDebugLogger;
    capture = [ocrService](std::optional<QStringList> words) -> QCoro::Task<std::optional<OCRContext>> {
      co_return co_await ocrService->captureContext(words.value_or(QStringList()));
    };
  }
  recordingOCRPrefetch = std::make_unique<RecordingOCRPrefetch>(std::move(capture));

  cleanupPass = std::make_unique<CleanupPass>(*textCleaner, *correctionStore);
  cleanupPass->cleanupPromptBuilder = cleanupPromptBuilder;
  cleanupPass->cleanupEnabled = [this] { return cleanupEnabled(); };
  cleanupPass->cleanupPrompt = [this] { return cleanupPrompt(); };
  cleanupPass->preferredLanguage = [this] { return preferredLanguage(); };
  cleanupPass->frontmostWindowContextEnabled = [this] { return frontmostWindowContextEnabled(); };
  cleanupPass->isCleanupModelReady = [this] { return textCleanupManager->state().isReady(); };
  cleanupPass->selectedCleanupModelKind = [this] { return textCleanupManager->selectedCleanupModelKind(); };
  // The pass's dump holds the user's words: only a live viewer may see it.
  cleanupPass->debugLogger = sensitiveDebugLogger;
  cleanupPass->liveViewerCount = [store = &debugLogStore] { return store->liveViewerCount; };
  cleanupPass->recordTraceDuration = [this](CleanupTraceField field, std::optional<double> seconds) {
    if (!activePerformanceTrace) return;
    PerformanceTrace& trace = *activePerformanceTrace;
    switch (field) {
      case CleanupTraceField::promptBuildDuration:
        trace.promptBuildDuration = seconds;
        break;
      case CleanupTraceField::modelCallDuration:
        trace.modelCallDuration = seconds;
        break;
      case CleanupTraceField::postProcessDuration:
        trace.postProcessDuration = seconds;
        break;
    }
  };

  schedulePromptPrefill = [this](const QString& prompt, LocalCleanupModelKind kind) {
    textCleanupManager->schedulePromptPrefill(prompt, kind);
  };
  cancelPromptPrefill = [this] { textCleanupManager->cancelPromptPrefill(); };

  // The sound server going away is worth a line: the recording in progress, if any, ends with
  // what it has, and the next chord connects again.
  audioRecorder.onConnectionLost = [self = QPointer<AppState>(this)](const QString& reason) {
    postToMainThread(self.data(), [self, reason] {
      if (!self) return;
      self->debugLogStore.log(DebugLogCategory::model,
                              reason + QStringLiteral(" Recording reconnects at the next chord."));
    });
  };

  // The recorder reports on its own time: the report of the microphone going cold may come
  // after its dictation has moved on to the paste.
  connect(this, &AppState::microphoneWentLive, this, [this] {
    if (PerformanceTrace* trace = traceOfSession(recordingTraceSession)) trace->micLiveAt = dictationClock->now();
  });
  connect(this, &AppState::microphoneWentCold, this, [this] {
    if (PerformanceTrace* trace = traceOfSession(recordingTraceSession)) trace->micColdAt = dictationClock->now();
  });
  connect(this, &AppState::pasteStarted, this, [this](quint64 pasteID) {
    const auto pending = pendingPastes.find(pasteID);
    if (pending != pendingPastes.end() && pending->second.trace) {
      pending->second.trace->pasteStartAt = dictationClock->now();
    }
  });
  // Only the dictation whose paste ended is finished: the next one may be under way by now.
  connect(this, &AppState::pasteEnded, this, [this](quint64 pasteID) {
    const auto pending = pendingPastes.find(pasteID);
    if (pending == pendingPastes.end()) return;
    PendingPaste ended = std::move(pending->second);
    pendingPastes.erase(pending);
    keepInCopyHistory(ended, false);
    if (ended.trace) logPerformanceTrace(*ended.trace, ended.cleanupAttempted);
  });
  // The paster says why a paste fell back and what happens to the clipboard.
  textPaster.debugLogger = [self = QPointer<AppState>(this)](const QString& message) {
    if (self) self->debugLogStore.log(DebugLogCategory::model, message);
  };
  // A paste that leaves its text on the clipboard after all (nothing takes it, the keystroke
  // could not go out, a window holds the keyboard, or the target did not read the text in time):
  // the pill names the keystroke that pastes it, and why it is there.
  textPaster.onPasteFallback = [self = QPointer<AppState>(this)](quint64, TextPaster::Keystroke keystroke,
                                                                 TextPaster::FallbackReason reason) {
    postToMainThread(self.data(), [self, keystroke, reason] {
      if (!self) return;
      if (self->quitWatch) self->quitWatch->pasteFellBack = true;
      self->showClipboardFallback(KeyboardSynthesizer::name(keystroke), reason);
    });
  };
  // A window found to read the clipboard at every owner change had its keystroke before it read the
  // words: what it pasted may be the older copy. The words are in Copy History.
  textPaster.onMayHavePastedOlderCopy = [self = QPointer<AppState>(this)](quint64, TextPaster::Keystroke) {
    postToMainThread(self.data(), [self] {
      if (self && self->overlay) self->overlay->show(OverlayMessage::mayHavePastedOlderCopy());
    });
  };
  // A program busy past the read bound may have dropped the keystroke: the user looks. A password's
  // words are not in Copy History.
  textPaster.onPasteMayNotHaveLanded = [self = QPointer<AppState>(this)](quint64, bool secret) {
    postToMainThread(self.data(), [self, secret] {
      if (self && self->overlay)
        self->overlay->show(OverlayMessage::mayNotHaveLanded(!secret && self->copyHistoryStore != nullptr));
    });
  };
  // A dictation into a program still taking the last one waits for it: the pill says so while it
  // does, where it would otherwise show the words on their way.
  textPaster.onPasteHeld = [self = QPointer<AppState>(this)](quint64, bool waiting) {
    postToMainThread(self.data(), [self, waiting] {
      if (!self || !self->overlay) return;
      const std::optional<OverlayMessage> shown = self->overlay->currentMessage();
      if (!waiting) {
        if (shown && shown->kind() == OverlayMessage::Kind::waitingForProgram) self->overlay->dismiss();
        return;
      }
      const bool onTheirWay = !shown || shown->kind() == OverlayMessage::Kind::transcribing ||
                              shown->kind() == OverlayMessage::Kind::cleaningUp;
      if (onTheirWay) self->overlay->show(OverlayMessage::waitingForProgram());
    });
  };
  // The paste waits for the app's own chord: the words sit on the clipboard until it is let go.
  textPaster.onChordHeldTooLong = [self = QPointer<AppState>(this)](quint64) {
    postToMainThread(self.data(), [self] {
      if (self && self->overlay) self->overlay->show(OverlayMessage::chordHeld());
    });
  };
  // On the main thread, from the decision's answer: Copy History takes the text before anyone
  // could read it there.
  textPaster.onPasteDecided = [self = QPointer<AppState>(this)](quint64 pasteID, const TextPaster::Decision& decision) {
    if (!self) return;
    const auto pending = self->pendingPastes.find(pasteID);
    if (pending != self->pendingPastes.end()) self->keepInCopyHistory(pending->second, decision.secret);
  };
  // What the user had copied could not be read before the dictation took the clipboard over.
  textPaster.onCopyNotKept = [self = QPointer<AppState>(this)](quint64) {
    postToMainThread(self.data(), [self] {
      if (self && self->overlay) self->overlay->show(OverlayMessage::copyNotKept());
    });
  };
  textPaster.onCopyKeptInPart = [self = QPointer<AppState>(this)](quint64) {
    postToMainThread(self.data(), [self] {
      if (self && self->overlay) self->overlay->show(OverlayMessage::copyNotKept(true));
    });
  };
  // A paste that waited behind another could not write the clipboard after all.
  textPaster.onPasteFailed = [self = QPointer<AppState>(this)](quint64 pasteID) {
    postToMainThread(self.data(), [self, pasteID] {
      if (!self) return;
      const auto pending = self->pendingPastes.find(pasteID);
      self->reportPasteFailure(pending != self->pendingPastes.end() ? std::optional(pending->second.text)
                                                                    : std::nullopt);
    });
  };
}

bool AppState::cleanupModelReady() const { return cleanupPass->isCleanupModelReady(); }

// ---- Trace ----

void AppState::beginPerformanceTrace() {
  activePerformanceTrace = PerformanceTrace::begin(*dictationClock);
  activeCleanupAttempted = false;
}

void AppState::finishPerformanceTrace() {
  if (!activePerformanceTrace) return;
  PerformanceTrace trace = std::move(*activePerformanceTrace);
  const bool cleanupAttempted = activeCleanupAttempted;
  activePerformanceTrace.reset();
  activeCleanupAttempted = false;
  logPerformanceTrace(trace, cleanupAttempted);
}

void AppState::logPerformanceTrace(PerformanceTrace& trace, bool cleanupAttempted) {
  if (!trace.pasteEndAt) trace.pasteEndAt = dictationClock->now();
  debugLogStore.log(DebugLogCategory::performance, trace.summary(speechModel(), cleanupAttempted));
  // The capture belongs to the recording that started it, which may not be this one.
  if (recordingOCRPrefetch && recordingOCRPrefetchOwner == trace.sessionID) {
    recordingOCRPrefetch->cancel();
    recordingOCRPrefetchOwner.clear();
  }
}

PerformanceTrace* AppState::traceOfSession(const QString& sessionID) {
  if (sessionID.isEmpty()) return nullptr;
  if (activePerformanceTrace && activePerformanceTrace->sessionID == sessionID) return &*activePerformanceTrace;
  for (auto& [pasteID, pending] : pendingPastes) {
    if (pending.trace && pending.trace->sessionID == sessionID) return &*pending.trace;
  }
  return nullptr;
}

bool AppState::isDictationInProgress() const {
  return recordingStartInProgress || isRecording() || isTranscribing || pipelineOwner == PipelineOwner::liveRecording;
}

// ---- Chords ----

void AppState::handleDictationChordStart(ChordAction) {
  // The trace in place belongs to the dictation in progress; this chord starts none.
  if (!isDictationInProgress()) beginPerformanceTrace();
  startRecording();
}

void AppState::handleDictationChordStop(ChordAction) {
  // Once processing runs, the keys of that dictation are long up.
  if (activePerformanceTrace && !isTranscribing) activePerformanceTrace->hotkeyLiftedAt = dictationClock->now();
  if ((recordingStartInProgress || isRecording()) && !chordReleasedAt)
    chordReleasedAt = dictationClock->uptimeSeconds();
  if (recordingStartInProgress) {
    // The keys are already up: the recording that is still being prepared ends as soon as
    // the microphone is live, rather than running on with nobody holding the chord.
    stopRequestedDuringStart = true;
    return;
  }
  stopRecording();
}

void AppState::handleRecordingRestart() {
  const std::size_t count = audioRecorder.keepRecordingIfAtLeast(restartKeepMinimumSamples);
  if (count >= restartKeepMinimumSamples) {
    debugLogStore.log(
        DebugLogCategory::hotkey,
        QStringLiteral("Push-to-talk upgraded to toggle, keeping %1 samples of existing audio.").arg(count));
  } else {
    debugLogStore.log(
        DebugLogCategory::hotkey,
        QStringLiteral("Recording restarted (push-to-talk upgraded to toggle, %1 samples discarded).").arg(count));
  }
}

// ---- Chord to recording ----

QCoro::Task<> AppState::startRecording() {
  QPointer<AppState> self(this);
  if (quitRequested) co_return;
  if (status() != AppStatus::ready) {
    if (status() == AppStatus::loading && overlay) {
      overlay->show(OverlayMessage::modelLoading());
      // Whatever shows by then (a paste's outcome) stays its own time.
      scheduleOnMainQueue(modelLoadingFlashSeconds, [self] {
        if (self && pillShows(self->overlay, OverlayMessage::Kind::modelLoading)) self->overlay->dismiss();
      });
    } else if (status() != AppStatus::loading) {
      // A chord while the last dictation is still being worked on is no recording; say so, so
      // a press that seems lost can be traced.
      debugLogStore.log(
          DebugLogCategory::hotkey,
          QStringLiteral("Recording start skipped because the status is \"%1\".").arg(rawValue(status())));
      // The recorder's stop comes before the status says so.
      const auto transcribing = [this] {
        return status() == AppStatus::transcribing || (status() == AppStatus::recording && isTranscribing);
      };
      if (overlay && (transcribing() || status() == AppStatus::cleaningUp)) {
        // The user spoke again: tell them this press recorded nothing, then show the work again.
        overlay->show(OverlayMessage::pressWhileWorking());
        scheduleOnMainQueue(pressWhileWorkingSeconds, [self, transcribing] {
          if (!self || !pillShows(self->overlay, OverlayMessage::Kind::pressWhileWorking)) return;
          if (transcribing()) {
            self->overlay->show(OverlayMessage::transcribing());
          } else if (self->status() == AppStatus::cleaningUp) {
            self->overlay->show(OverlayMessage::cleaningUp());
          }
        });
      }
    }
    co_return;
  }
  if (!activePerformanceTrace) beginPerformanceTrace();
  if (pipelineOwner) {
    debugLogStore.log(DebugLogCategory::hotkey,
                      QStringLiteral("Recording start skipped because the transcription pipeline is busy."));
    if (recordingStartInProgress) {
      // The keys are down again, so the recording still being prepared is wanted after all;
      // the trace is still that recording's.
      stopRequestedDuringStart = false;
    } else {
      activePerformanceTrace.reset();
      activeCleanupAttempted = false;
    }
    co_return;
  }
  pipelineOwner = PipelineOwner::liveRecording;
  recordingStartInProgress = true;
  stopRequestedDuringStart = false;
  chordPressedAt = dictationClock->uptimeSeconds();
  chordReleasedAt.reset();
  microphoneStartedAt.reset();
  co_await prepareRecordingPipeline();
  if (!self) co_return;

  const bool cleanupReady = cleanupEnabled() && cleanupModelReady();
  if (recordingOCRPrefetch) {
    if (cleanupReady && frontmostWindowContextEnabled()) {
      recordingOCRPrefetch->start(
          correctionStore ? std::optional<QStringList>(correctionStore->preferredTranscriptions()) : std::nullopt);
      recordingOCRPrefetchOwner = activePerformanceTrace ? activePerformanceTrace->sessionID : QString();
    } else {
      recordingOCRPrefetch->cancel();
    }
  }
  if (cleanupReady && cleanupPass && schedulePromptPrefill) {
    schedulePromptPrefill(cleanupPass->buildCleanupPrompt(std::nullopt).systemPart,
                          textCleanupManager->selectedCleanupModelKind());
  } else if (cancelPromptPrefill) {
    cancelPromptPrefill();
  }
  if (pauseMedia && pauseMediaWhileRecording()) pauseMedia();

  // Finding the chosen microphone asks the sound server, so it is done on the recorder's thread.
  audioRecorder.targetDeviceProvider = selectedInputDeviceIDProvider;
  recordingTraceSession = activePerformanceTrace ? activePerformanceTrace->sessionID : QString();
  // The sound server may be slow to answer: the pill and the chords stay live meanwhile, and a
  // release that comes first ends the recording once it runs; what is said meanwhile is kept
  // from the moment the server captures again.
  if (overlay) overlay->show(OverlayMessage::recording());
  const std::optional<AudioRecorderError> failure = co_await audioRecorder.startInBackground();
  if (!self) co_return;
  recordingStartInProgress = false;
  // Ended by a quit that stopped waiting for the sound server: nothing more of it happens.
  if (failure && failure->kind == AudioRecorderError::Kind::abandoned) {
    dropDictationAtQuit();
    co_return;
  }
  if (failure) {
    if (pillShows(overlay, OverlayMessage::Kind::recording)) overlay->dismiss();
    stopRequestedDuringStart = false;
    if (recordingOCRPrefetch) recordingOCRPrefetch->cancel();
    if (pipelineOwner == PipelineOwner::liveRecording) pipelineOwner.reset();
    activePerformanceTrace.reset();
    debugLogStore.log(DebugLogCategory::hotkey,
                      QStringLiteral("Recording could not start: ") + failure->localizedDescription());
    if (failure->kind == AudioRecorderError::Kind::soundSystemUnavailable) {
      // The sound server comes back by itself (restarted, or a new session): nothing is wrong
      // with the app, so it stays ready and the next chord tries again.
      if (overlay) overlay->show(OverlayMessage::microphoneUnavailable());
      co_return;
    }
    setErrorMessage(QStringLiteral("Failed to start recording: ") + failure->localizedDescription());
    setStatus(AppStatus::error);
    co_return;
  }
  microphoneStartedAt = dictationClock->uptimeSeconds();
  debugLogStore.log(DebugLogCategory::hotkey, QStringLiteral("Recording started."));
  if (playStartSound && playSounds()) playStartSound();
  setIsRecording(true);
  setStatus(AppStatus::recording);

  if (stopRequestedDuringStart) {
    stopRequestedDuringStart = false;
    co_await stopRecording();
  }
}

QCoro::Task<> AppState::prepareRecordingPipeline() {
  QPointer<AppState> self(this);
  audioRecorder.onConvertedAudioChunk = nullptr;
  activeRecordingSessionCoordinator.reset();
  activeRecordingTranscriptionSession.reset();

  const std::optional<SpeechModelDescriptor> descriptor = SpeechModelDescriptor::descriptor(speechModel());
  std::shared_ptr<RecordingTranscriptionSession> session;
  if (descriptor) {
    if (recordingTranscriptionSessionFactory) {
      session = recordingTranscriptionSessionFactory(*descriptor);
    } else {
      if (recordingSessionFactory) session = recordingSessionFactory->makeRecordingTranscriptionSession();
      if (!session && descriptor->backend == SpeechBackendKind::speechToolkit) {
        session = ChunkedRecordingTranscriptionSession::make(
            chunkedSessionChunkSamples, chunkedSessionShiftSamples, [self](std::vector<float> chunk) {
              // Called from the session's own thread; the transcription itself starts on the
              // main thread, where the language setting is read.
              auto promise = std::make_shared<QPromise<std::optional<QString>>>();
              promise->start();
              QFuture<std::optional<QString>> future = promise->future();
              postToMainThread([self, promise, chunk = std::move(chunk)]() mutable {
                if (!self) {
                  promise->addResult(std::nullopt);
                  promise->finish();
                  return;
                }
                [](QPointer<AppState> self, std::vector<float> chunk,
                   std::shared_ptr<QPromise<std::optional<QString>>> promise) -> QCoro::Task<> {
                  std::optional<QString> text = co_await self->transcribeAudioBuffer(std::move(chunk));
                  promise->addResult(text);
                  promise->finish();
                  if (self) self->noteDictationProgress();
                }(self, std::move(chunk), promise);
              });
              return future;
            });
      }
    }
  }
  if (session) activeRecordingTranscriptionSession = session;

  const auto installSessionRoute = [this, session] {
    if (!session) return;
    std::weak_ptr<RecordingTranscriptionSession> weakSession = session;
    audioRecorder.onConvertedAudioChunk = [weakSession](const std::vector<float>& chunk) {
      if (auto held = weakSession.lock()) held->appendAudioChunk(chunk);
    };
  };

  if (ignoreOtherSpeakers() && descriptor && descriptor->backend == SpeechBackendKind::speechToolkit) {
    std::shared_ptr<RecordingSessionCoordinator> coordinator;
    if (recordingSessionCoordinatorFactory) {
      coordinator = co_await recordingSessionCoordinatorFactory();
    } else if (recordingSessionFactory) {
      coordinator = co_await recordingSessionFactory->makeSpeakerFilteringCoordinator();
    }
    if (!self) co_return;
    if (coordinator) {
      activeRecordingSessionCoordinator = coordinator;
      std::weak_ptr<RecordingSessionCoordinator> weakCoordinator = coordinator;
      std::weak_ptr<RecordingTranscriptionSession> weakSession = session;
      audioRecorder.onConvertedAudioChunk = [weakCoordinator, weakSession](const std::vector<float>& chunk) {
        if (auto held = weakCoordinator.lock(); held && held->appendAudioChunkHandler) {
          held->appendAudioChunkHandler(chunk);
        }
        if (auto held = weakSession.lock()) held->appendAudioChunk(chunk);
      };
    } else {
      installSessionRoute();
    }
    co_return;
  }
  installSessionRoute();
}

// ---- Release to paste ----

QCoro::Task<> AppState::stopRecording() {
  QPointer<AppState> self(this);
  if (status() != AppStatus::recording || isTranscribing) co_return;
  isTranscribing = true;
  debugLogStore.log(DebugLogCategory::hotkey, QStringLiteral("Recording stopped. Starting transcription."));
  noteDictationProgress(QStringLiteral("finishing the recording"));
  std::vector<float> samples = co_await audioRecorder.stop();
  if (!self) co_return;
  if (quitGaveUpOnDictation) {
    dropDictationAtQuit();
    co_return;
  }
  // Kept until the road or a quit that cannot wait for the words keeps it.
  dictationAudioUnderWay = samples;
  noteDictationProgress(QStringLiteral("transcribing"));

  std::shared_ptr<RecordingSessionCoordinator> coordinator = std::move(activeRecordingSessionCoordinator);
  std::shared_ptr<RecordingTranscriptionSession> session = std::move(activeRecordingTranscriptionSession);
  activeRecordingSessionCoordinator.reset();
  activeRecordingTranscriptionSession.reset();
  audioRecorder.onConvertedAudioChunk = nullptr;

  if (playStopSound && playSounds()) playStopSound();
  setIsRecording(false);
  setStatus(AppStatus::transcribing);
  // A press already told on the pill stays there its while; the work shows again after it.
  if (overlay && !pillShows(overlay, OverlayMessage::Kind::pressWhileWorking))
    overlay->show(OverlayMessage::transcribing());
  if (activePerformanceTrace) activePerformanceTrace->transcriptionStartAt = dictationClock->now();

  std::function<QCoro::Task<std::optional<RecordingOCRPrefetchResult>>()> provider;
  if (frontmostWindowContextEnabled()) {
    provider = [self]() -> QCoro::Task<std::optional<RecordingOCRPrefetchResult>> {
      if (!self || !self->recordingOCRPrefetch) co_return std::nullopt;
      co_return co_await self->recordingOCRPrefetch->result();
    };
  }

  const std::size_t sampleCount = samples.size();
  const double heldSeconds =
      chordPressedAt ? chordReleasedAt.value_or(dictationClock->uptimeSeconds()) - *chordPressedAt : 0.0;
  // The first audio, not the engine's start, says when the microphone really started: a stalled
  // sound server takes the start at once and captures only once it runs again.
  double startSeconds = std::max(chordPressedAt && microphoneStartedAt ? *microphoneStartedAt - *chordPressedAt : 0.0,
                                 sampleCount > 0 ? audioRecorder.lastStartSecondsToFirstAudio().value_or(0.0) : 0.0);
  const double endSeconds = audioRecorder.lastStopSecondsAfterAudio().value_or(0.0);
  const AudioStartFacts startFacts = audioRecorder.lastStartFacts();
  chordPressedAt.reset();
  chordReleasedAt.reset();
  microphoneStartedAt.reset();
  // Every hold says how much of it was heard, and which part is missing when one is.
  const double heardSeconds = double(sampleCount) / AudioRecorder::targetSampleRate;
  const double missingSeconds = heldSeconds - heardSeconds;
  const bool nothingCame = sampleCount == 0;
  // With nothing at all, only what the server answered tells a late start from a silent one.
  const bool serverSilent = nothingCame && !startFacts.serverAnswered;
  if (nothingCame && startFacts.serverAnswered) startSeconds = std::max(startSeconds, startFacts.serverAnswerSeconds);
  // A late first chunk is only a late start when audio is missing: a slow server may still hand
  // over everything from the press.
  const bool audioMissing = missingSeconds > missingPartSeconds;
  const bool startMissing = audioMissing && !serverSilent && startSeconds > missingPartSeconds;
  const bool endMissing = audioMissing && sampleCount > 0 && endSeconds > missingPartSeconds;
  QString heardLine = QStringLiteral("The microphone gave %1 samples (%2 s of audio) for a %3 s hold")
                          .arg(sampleCount)
                          .arg(heardSeconds, 0, 'f', 2)
                          .arg(heldSeconds, 0, 'f', 2);
  if (audioMissing) {
    if (startMissing) heardLine += QStringLiteral("; it started %1 s after the press").arg(startSeconds, 0, 'f', 2);
    if (endMissing) heardLine += QStringLiteral("; it stopped %1 s before the release").arg(endSeconds, 0, 'f', 2);
    if (serverSilent) {
      heardLine += QStringLiteral("; the sound server had not taken the start at the release");
    } else if (nothingCame && !startMissing) {
      heardLine += startFacts.audioBefore ? QStringLiteral("; no audio came, though it gave audio before")
                                          : QStringLiteral("; no audio came, and it has given none yet");
      if (startFacts.sourceSuspended) heardLine += QStringLiteral("; its source was suspended at the press");
      if (startFacts.streamRenewed) heardLine += QStringLiteral("; its stream was renewed since the hold before");
    } else if (!startMissing && !endMissing) {
      heardLine += QStringLiteral("; it ran from the press to the release, yet %1 s of audio did not come")
                       .arg(missingSeconds, 0, 'f', 2);
    }
  }
  heardLine += QLatin1Char('.');
  // A hold that gave much less audio than its length is no tap, and one whose start or end the
  // microphone missed lost words: the pill says what was lost.
  const bool heardTooLittle =
      heldSeconds >= longHoldSeconds && (heardSeconds < heldSeconds / 2 || startMissing || endMissing);
  // One line per hold, among the failures when words were lost.
  debugLogStore.log(heardTooLittle ? DebugLogCategory::model : DebugLogCategory::hotkey, heardLine);
  std::optional<OverlayMessage> shortPill;
  if (heardTooLittle) {
    if (startMissing) {
      shortPill = OverlayMessage::microphoneStartedLate(nothingCame);
    } else if (nothingCame) {
      // A microphone that gave audio before works: the pill does not point at it.
      shortPill =
          OverlayMessage::nothingRecorded(serverSilent             ? OverlayMessage::NothingRecorded::serverSilent
                                          : startFacts.audioBefore ? OverlayMessage::NothingRecorded::audioLost
                                                                   : OverlayMessage::NothingRecorded::microphoneSilent);
    } else {
      shortPill = OverlayMessage::microphoneMissedAudio(endMissing ? OverlayMessage::MissedAudio::end
                                                                   : OverlayMessage::MissedAudio::between);
    }
  }
  lastTranscriptionEngineFailure.reset();
  const bool recognised = co_await processRecording(std::move(samples), std::move(coordinator), std::move(session),
                                                    std::nullopt, std::move(provider));
  if (!self) co_return;

  if (recognised) {
    if (usageStats) usageStats->record(UsageStatsStore::EventKind::dictation, 1, dictationClock->now());
    if (pillShows(overlay, OverlayMessage::Kind::transcribing)) overlay->dismiss();
    if (pillShows(overlay, OverlayMessage::Kind::cleaningUp)) overlay->dismiss();
    // What the microphone missed is not in the text.
    if (shortPill && overlay && !overlay->currentMessage()) overlay->show(*shortPill);
  } else {
    if (lastTranscriptionEngineFailure) {
      // The microphone may well have heard the user: pointing at it would mislead.
      if (overlay) overlay->show(OverlayMessage::transcriptionFailed(lastRecordingArchived));
      debugLogStore.log(
          DebugLogCategory::model,
          QStringLiteral("Transcription failed: ") + lastTranscriptionEngineFailure->message +
              (lastRecordingArchived ? QStringLiteral(" The recording is kept in the Transcription Lab.") : QString()));
    } else if (shortPill) {
      // The recording, whatever came, went to the Lab with the others.
      if (overlay) overlay->show(*shortPill);
    } else if (sampleCount >= noSoundMinimumSamples) {
      if (overlay) overlay->show(OverlayMessage::noSoundDetected());
      debugLogStore.log(DebugLogCategory::model,
                        QStringLiteral("No sound detected. Check mic in Settings → Recording."));
    } else {
      if (overlay) overlay->dismiss();
      debugLogStore.log(DebugLogCategory::model,
                        QStringLiteral("Empty transcription cancelled after a short recording."));
    }
    finishPerformanceTrace();
  }
  setStatus(AppStatus::ready);
  if (pipelineOwner == PipelineOwner::liveRecording) pipelineOwner.reset();
  isTranscribing = false;
}

QCoro::Task<bool> AppState::processRecording(
    std::vector<float> samples, std::shared_ptr<RecordingSessionCoordinator> coordinator,
    std::shared_ptr<RecordingTranscriptionSession> session, std::optional<OCRContext> ocrContext,
    std::function<QCoro::Task<std::optional<RecordingOCRPrefetchResult>>()> ocrProvider) {
  QPointer<AppState> self(this);
  const RecordingTranscriptionResult transcription =
      co_await transcribeRecording(samples, std::move(coordinator), std::move(session));
  if (!self) co_return false;

  lastTranscriptionEngineFailure = transcription.engineFailure;
  lastRecordingArchived = false;
  // A quit that stopped waiting has kept the recording already.
  const bool keptByQuit = !std::exchange(dictationAudioUnderWay, std::nullopt);
  if (!transcription.rawTranscription) {
    if (recordingOCRPrefetch) recordingOCRPrefetch->cancel();
    if (!keptByQuit) lastRecordingArchived = archiveRecording(samples, transcription, std::nullopt, std::nullopt);
    if (activePerformanceTrace) activePerformanceTrace->transcriptionEndAt = dictationClock->now();
    co_return false;
  }
  const QString rawText = *transcription.rawTranscription;
  if (activePerformanceTrace) activePerformanceTrace->transcriptionEndAt = dictationClock->now();

  std::optional<OCRContext> context = ocrContext;
  // A quitting app pastes what was said rather than wait for the model.
  const bool cleanupWanted = !quitRequested && cleanupEnabled() && cleanupModelReady();
  if (cleanupWanted) {
    activeCleanupAttempted = true;
    if (frontmostWindowContextEnabled() && !context && ocrProvider) {
      const std::optional<RecordingOCRPrefetchResult> prefetched = co_await ocrProvider();
      if (!self) co_return false;
      if (prefetched) {
        if (activePerformanceTrace) activePerformanceTrace->ocrCaptureDuration = prefetched->elapsed;
        context = prefetched->context;
      }
    }
    if (activePerformanceTrace) activePerformanceTrace->cleanupStartAt = dictationClock->now();
    setStatus(AppStatus::cleaningUp);
    noteDictationProgress(QStringLiteral("cleaning up"));
    if (overlay && !pillShows(overlay, OverlayMessage::Kind::pressWhileWorking))
      overlay->show(OverlayMessage::cleaningUp());
    if (frontmostWindowContextEnabled() && !context) {
      debugLogStore.log(DebugLogCategory::ocr, QStringLiteral("No frontmost-window OCR context was captured."));
    }
  } else if (recordingOCRPrefetch) {
    recordingOCRPrefetch->cancel();
  }

  const std::optional<QString> windowText =
      context ? std::optional<QString>(context->windowContents) : std::optional<QString>();
  CleanupPassResult cleaned{rawText, QString(), false, false};
  if (cleanupPass && !quitRequested) {
    // Raced against a quit, which pastes the raw text at once rather than wait for the model.
    auto outcome = std::make_shared<QPromise<std::optional<CleanupPassResult>>>();
    outcome->start();
    cleanupUnderWay = outcome;
    [](QPointer<CleanupPass> pass, QString raw, std::optional<QString> window,
       std::shared_ptr<QPromise<std::optional<CleanupPassResult>>> outcome) -> QCoro::Task<> {
      const CleanupPassResult result = co_await pass->cleanupTranscription(raw, window);
      if (outcome->future().isFinished()) co_return;
      outcome->addResult(std::optional<CleanupPassResult>(result));
      outcome->finish();
    }(QPointer<CleanupPass>(cleanupPass.get()), rawText, windowText, outcome);
    const std::optional<CleanupPassResult> passResult = co_await outcome->future();
    if (!self) co_return false;
    cleanupUnderWay.reset();
    if (passResult) cleaned = *passResult;
  }
  activeCleanupAttempted = cleaned.attemptedCleanup;
  // A cleanup model's words are text only too, before they are pasted or kept.
  cleaned.text = plainTranscriptText(cleaned.text);
  if (cleaned.attemptedCleanup && activePerformanceTrace) activePerformanceTrace->cleanupEndAt = dictationClock->now();

  if (!keptByQuit) archiveRecording(samples, transcription, context, cleaned);
  noteDictationProgress(QStringLiteral("pasting"));
  if (cleanupPass) cleanupPass->logCleanupResult(rawText, windowText, cleaned.text, cleaned.attemptedCleanup);
  // The trace ends with this paste, which may end while the next dictation already records.
  const quint64 pasteID = textPaster.nextPasteID();
  pendingPastes.insert_or_assign(pasteID,
                                 PendingPaste{std::move(activePerformanceTrace), activeCleanupAttempted, cleaned.text});
  activePerformanceTrace.reset();
  activeCleanupAttempted = false;
  // Where the text goes is decided off the main thread: a text left on the clipboard is
  // reported through the paster's fallback callback.
  // Copy History takes the text once the paste knows where it goes: words for a password field are
  // not kept.
  textPaster.paste(cleaned.text);
  co_return true;
}

QCoro::Task<AppState::RecordingTranscriptionResult> AppState::transcribeRecording(
    std::vector<float> samples, std::shared_ptr<RecordingSessionCoordinator> coordinator,
    std::shared_ptr<RecordingTranscriptionSession> session) {
  QPointer<AppState> self(this);
  RecordingTranscriptionResult result;
  result.speakerFilteringRan = static_cast<bool>(coordinator);

  // Both finishes start before either is awaited, so they run side by side.
  std::optional<QFuture<RecordingSessionCoordinator::FinishResult>> coordinatorFinish;
  if (coordinator) coordinatorFinish = coordinator->finish();
  std::optional<QFuture<std::optional<QString>>> sessionFinish;
  if (session && session->supportsConcurrentFinalization()) sessionFinish = session->finishTranscription();

  if (coordinatorFinish) {
    const RecordingSessionCoordinator::FinishResult finished = co_await *coordinatorFinish;
    if (!self) co_return result;
    result.diarizationSummary = finished.summary;
    if (!finished.summary.usedFallback) {
      if (std::optional<QString> filtered = trimmedNonEmpty(finished.filteredTranscript)) {
        if (session) session->cancel();
        result.rawTranscription = filtered;
        co_return result;
      }
    }
  }

  bool batchFallback = !session;
  std::optional<DomainError> engineFailure;
  if (session) {
    std::optional<QString> text;
    if (sessionFinish) {
      text = trimmedNonEmpty(co_await *sessionFinish);
    } else {
      text = trimmedNonEmpty(co_await session->finishTranscription());
    }
    if (!self) co_return result;
    if (text) {
      result.rawTranscription = text;
      co_return result;
    }
    batchFallback = session->allowsBatchFallback();
    engineFailure = session->engineFailure();
    if (engineFailure) {
      debugLogStore.log(DebugLogCategory::model,
                        QStringLiteral("Streaming transcription failed: %1 Transcribing the whole recording instead.")
                            .arg(engineFailure->message));
      // What the user said is still in the recording; a failed stream must not lose it.
      batchFallback = true;
    }
  }
  if (batchFallback) {
    // After a stream whose engine failed, this pass already runs on a fresh engine: it is the
    // second try, and a crash now ends the dictation's transcription.
    SpeechTranscriptionOutcome whole = co_await transcribeRecordingAudio(std::move(samples), !engineFailure);
    if (!self) co_return result;
    // Taken as it comes; an empty text still counts as nothing.
    if (whole.text && !whole.text->isEmpty()) {
      result.rawTranscription = whole.text;
      co_return result;
    }
    if (whole.failure) engineFailure = whole.failure;
  }
  result.engineFailure = std::move(engineFailure);
  co_return result;
}

QCoro::Task<SpeechTranscriptionOutcome> AppState::transcribeRecordingAudio(std::vector<float> samples,
                                                                           bool retryAfterCrash) {
  if (transcribeRecordingAudioOverride) {
    co_return co_await transcribeRecordingAudioOverride(std::move(samples), retryAfterCrash);
  }
  if (transcribeAudioBufferOverride) {
    co_return SpeechTranscriptionOutcome{co_await transcribeAudioBufferOverride(std::move(samples)), std::nullopt};
  }
  if (!transcriber) co_return SpeechTranscriptionOutcome{};
  const QString language = preferredLanguage();
  const std::optional<QString> chosen =
      language == QLatin1String("auto") ? std::nullopt : std::optional<QString>(language);
  co_return co_await transcriber->transcribeReportingFailure(std::move(samples), chosen, retryAfterCrash);
}

QCoro::Task<std::optional<QString>> AppState::transcribeAudioBuffer(std::vector<float> samples) {
  if (transcribeAudioBufferOverride) co_return co_await transcribeAudioBufferOverride(std::move(samples));
  if (!transcriber) co_return std::nullopt;
  const QString language = preferredLanguage();
  const std::optional<QString> chosen =
      language == QLatin1String("auto") ? std::nullopt : std::optional<QString>(language);
  co_return co_await transcriber->transcribe(std::move(samples), chosen);
}

bool AppState::archiveRecording(const std::vector<float>& samples, const RecordingTranscriptionResult& transcription,
                                const std::optional<OCRContext>& context,
                                const std::optional<CleanupPassResult>& cleaned) {
  if (!transcriptionLabStore || !transcriptionLabEnabled() || samples.size() < transcriptionLabMinimumSamples) {
    return false;
  }
  TranscriptionLabEntry entry;
  entry.id = QUuid::createUuid();
  entry.createdAt = dictationClock->now();
  entry.audioFileName = entry.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
  entry.audioDuration = static_cast<double>(samples.size()) / AudioRecorder::targetSampleRate;
  if (cleaned) {
    entry.windowContext = context;
    entry.rawTranscription = transcription.rawTranscription;
    entry.correctedTranscription = cleaned->text;
    entry.cleanupUsedFallback = cleaned->cleanupUsedFallback;
  }
  entry.speechModelID = speechModel();
  entry.cleanupModelName =
      cleanupEnabled() && textCleanupManager
          ? textCleanupManager->descriptor(textCleanupManager->selectedCleanupModelKind()).displayName
          : QStringLiteral("Cleanup disabled");
  const std::optional<SpeechModelDescriptor> descriptor = SpeechModelDescriptor::descriptor(speechModel());
  entry.speakerFilteringEnabled =
      ignoreOtherSpeakers() && descriptor && descriptor->backend == SpeechBackendKind::speechToolkit;
  entry.speakerFilteringRan = transcription.speakerFilteringRan;
  entry.speakerFilteringUsedFallback =
      transcription.diarizationSummary && transcription.diarizationSummary->usedFallback;
  entry.diarizationSummary = transcription.diarizationSummary;

  std::optional<double> transcriptionDuration;
  std::optional<double> cleanupDuration;
  if (activePerformanceTrace) {
    const PerformanceTrace& trace = *activePerformanceTrace;
    if (trace.transcriptionStartAt && trace.transcriptionEndAt) {
      transcriptionDuration = PerformanceTrace::secondsBetween(*trace.transcriptionStartAt, *trace.transcriptionEndAt);
    }
    if (trace.cleanupStartAt && trace.cleanupEndAt) {
      cleanupDuration = PerformanceTrace::secondsBetween(*trace.cleanupStartAt, *trace.cleanupEndAt);
    }
  }
  if (std::optional<QString> error = transcriptionLabStore->save(entry, AudioRecorder::encodeWAV(samples),
                                                                 transcriptionDuration, cleanupDuration)) {
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("Failed to archive transcription lab recording: ") + *error);
    return false;
  }
  return true;
}

void AppState::keepInCopyHistory(PendingPaste& pending, bool passwordField) {
  if (pending.historyDecided) return;
  pending.historyDecided = true;
  if (passwordField) {
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("The dictation goes into a password field: it is offered marked as a password "
                                     "manager marks its copies, and Copy History does not keep it."));
    return;
  }
  if (copyHistoryStore) copyHistoryStore->addEntry(CopyHistoryRecording::EntryType::voice, pending.text);
}

void AppState::reportPasteFailure(const std::optional<QString>& text) {
  const bool kept = copyHistoryStore != nullptr;
  if (overlay) overlay->show(OverlayMessage::pasteFailed(kept));
  debugLogStore.log(DebugLogCategory::model,
                    kept ? QStringLiteral("The clipboard could not be written: the dictation was neither pasted nor "
                                          "copied; it is kept in the copy history.")
                         : QStringLiteral("The clipboard could not be written: the dictation was neither pasted nor "
                                          "copied."));
  if (text && sensitiveDebugLogger) {
    sensitiveDebugLogger(DebugLogCategory::model, QStringLiteral("Text that could not be pasted or copied: ") + *text);
  }
}

void AppState::showClipboardFallback(const QString& pasteKeystroke, TextPaster::FallbackReason why) {
  if (!overlay) return;
  overlay->show(OverlayMessage::clipboardFallback(pasteKeystroke, why));
  // Only this showing goes: an earlier one's time must not cut a later pill short.
  QPointer<AppState> self(this);
  scheduleOnMainQueue(clipboardFallbackSeconds, [self, shown = overlay->showGeneration()] {
    if (self && self->overlay && self->overlay->showGeneration() == shown &&
        pillShows(self->overlay, OverlayMessage::Kind::clipboardFallback)) {
      self->overlay->dismiss();
    }
  });
}

}  // namespace wendril
