/*
 * Turns a recording into text labelled by speaker, diarising first and transcribing afterwards. A
 * run loads the models, feeds the samples to a diarizer chunk by chunk, collects its spans, swaps
 * them for voice activity segments when they name a single speaker, and gives spans and samples to
 * a filtering session for the text. The steps are coroutines that can be suspended while this
 * object is deleted, so they test a QPointer to it before touching members again. A missing
 * diarizer ends the run with no result, while a failed chunk or a failed rescue is logged and the
 * run goes on.
 */
#include "speech/SpeakerTagging.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include "core/MainThread.h"
#include "speech/FutureCallbacks.h"
#include "speech/SpeakerFilteringSession.h"
#include "speech/StreamingDiarization.h"

namespace wendril {

namespace {

QString failureText(const std::optional<DomainError>& error, const QString& otherwise) {
  return error ? error->message : otherwise;
}

// Runs on the main thread, where the model manager lives; the promise always gets an answer.
QCoro::Task<> transcribeWithManager(QPointer<ModelManager> manager, std::vector<float> samples,
                                    SharedPromise<std::optional<QString>> promise) {
  // Stays empty when the manager has gone, so the waiting side still gets an answer, just one
  // without text.
  std::optional<QString> text;
  if (manager) {
    QCoro::Task<std::optional<QString>> transcription = manager->transcribe(std::move(samples), std::nullopt);
    text = co_await transcription;
  }
  fulfil(promise, text);
}

// The session's transcription: the loaded model, no language; callable from any thread.
FullBufferTranscription transcriptionThrough(QPointer<ModelManager> manager) {
  // The guarded pointer crosses to the main thread untested and is first checked in
  // transcribeWithManager: a check on another thread could be outdated by the time the manager is
  // used.
  return [manager](std::vector<float> samples) -> QFuture<std::optional<QString>> {
    auto promise = makeStartedPromise<std::optional<QString>>();
    // The closure is mutable because it moves the samples on instead of copying a whole recording
    // again; it can therefore run only once.
    postToMainThread([manager, samples = std::move(samples), promise]() mutable {
      // The arguments are passed by value and live in the coroutine's frame after this closure is
      // gone. The returned task is dropped, which does not stop it: a QCoro task starts at once
      // and runs on without its handle.
      transcribeWithManager(manager, std::move(samples), promise);
    });
    return promise->future();
  };
}

}  // namespace

// The manager is kept in a QPointer, so its deletion can be noticed later; the factory and the
// engines are plain references, for which no such check exists.
SpeakerTagging::SpeakerTagging(ModelManager& modelManager, RecordingSessionFactory& sessionFactory,
                               StreamingSpeechEngine& streamingEngine, SpeakerIdentityEngine& identityEngine,
                               QObject* parent)
    : QObject(parent),
      modelManager(&modelManager),
      sessionFactory(sessionFactory),
      streamingEngine(streamingEngine),
      identityEngine(identityEngine) {}

// Does nothing once the manager is gone or while it has no logger set, so callers need no check of
// their own.
void SpeakerTagging::log(const QString& message) const {
  if (modelManager && modelManager->debugLogger) modelManager->debugLogger(DebugLogCategory::model, message);
}

QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> SpeakerTagging::runSpeakerTagging(
    std::vector<float> samples) {
  QPointer<SpeakerTagging> self(this);
  if (!modelManager) co_return std::nullopt;
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(modelManager->modelName());
  // Tested before any loading, so an unsuitable model or an empty recording costs no diarizer.
  if (!row || row->backend != SpeechBackendKind::speechToolkit || samples.empty()) co_return std::nullopt;

  const QString loadFailure = QStringLiteral("Speaker tagging diarizer failed to load: ");
  QCoro::Task<Result<std::shared_ptr<SortformerModels>>> loadingModels = sessionFactory.loadSortformerModels();
  Result<std::shared_ptr<SortformerModels>> models = co_await loadingModels;
  if (!self) co_return std::nullopt;
  if (!models.ok()) {
    log(loadFailure + models.error().message);
    co_return std::nullopt;
  }
  QFuture<Result<std::shared_ptr<StreamingDiarizer>>> making = streamingEngine.makeStreamingDiarizer(models.value());
  co_await making;
  if (!self) co_return std::nullopt;
  const std::optional<Result<std::shared_ptr<StreamingDiarizer>>> made = resultOf(making);
  // Three outcomes count as failure: a future without a result, an error, and a success that holds
  // a null pointer. Only the error has a message of its own; the other two share the fixed text.
  if (!made || !made->ok() || !made->value()) {
    log(loadFailure + (made && !made->ok() ? made->error().message : QStringLiteral("no diarizer was made.")));
    co_return std::nullopt;
  }
  const std::shared_ptr<StreamingDiarizer> diarizer = made->value();

  const std::shared_ptr<SpeakerFilteringSession> session =
      SpeakerFilteringSession::make(transcriptionThrough(modelManager));
  // The session gets the same samples as the diarizer, so the span times found below point at the
  // right audio.
  session->append(samples);

  // One chunk at a time, in order: the diarizer keeps its own timeline.
  for (const std::vector<float>& chunk : StreamingDiarization::splitIntoChunks(samples, diarizationChunkSamples)) {
    QFuture<Result<void>> processed = diarizer->processChunk(chunk);
    co_await processed;
    if (!self) co_return std::nullopt;
    const std::optional<Result<void>> outcome = resultOf(processed);
    // A failed chunk does not end the run: the spans from the other chunks are still worth
    // transcribing.
    if (!outcome || !outcome->ok()) {
      log(QStringLiteral("Speaker tagging diarization chunk failed: ") +
          failureText(outcome ? std::optional<DomainError>(outcome->error()) : std::nullopt,
                      QStringLiteral("The diarizer dropped the chunk.")));
    }
  }

  // The manager is checked again because it may have been deleted during the waits above, even
  // though this object still exists.
  const DebugLogger logger = modelManager ? modelManager->debugLogger : DebugLogger();
  QFuture<QList<Span>> collecting = StreamingDiarization::collectDiarizationSpans(diarizer, logger);
  co_await collecting;
  if (!self) co_return std::nullopt;
  // No result becomes an empty list, which the rescue hands back as it is since it names no
  // speaker.
  QList<Span> spans = resultOf(collecting).value_or(QList<Span>());

  QCoro::Task<QList<Span>> rescuing = rescueSingleSpeakerSpans(std::move(spans), samples);
  spans = co_await rescuing;
  if (!self) co_return std::nullopt;

  QFuture<SpeakerFilteringSession::FinalizationResult> finalizing = session->finalize(spans);
  co_await finalizing;
  // Starts only once finalizing has finished, so the session works on one request at a time. Both
  // requests get the same rescued spans.
  QFuture<std::optional<QList<SpeakerTaggedSegment>>> tagging = session->transcribeTaggedSpans(spans);
  co_await tagging;
  // Comes before the check of self, so the diarizer is cleaned up even if this object was deleted
  // meanwhile; up to here only locals are used.
  diarizer->cleanup();
  if (!self) co_return std::nullopt;

  const std::optional<SpeakerFilteringSession::FinalizationResult> finalization = resultOf(finalizing);
  if (!finalization) co_return std::nullopt;
  SpeakerTaggedTranscriptionResult result;
  result.filteredTranscript = finalization->filteredTranscript;
  result.diarizationSummary = finalization->summary;
  // The outer optional says whether the future gave a result, the inner one whether the session
  // had segments. If either is empty, the tagged transcript stays unset, but the filtered text and
  // the summary are still returned.
  if (const std::optional<std::optional<QList<SpeakerTaggedSegment>>> tagged = resultOf(tagging); tagged && *tagged) {
    SpeakerTaggedTranscript transcript;
    for (const SpeakerTaggedSegment& segment : **tagged) {
      transcript.segments.append({segment.speakerID, segment.startTime, segment.endTime, segment.text});
    }
    result.speakerTaggedTranscript = std::move(transcript);
  }
  co_return result;
}

QCoro::Task<QList<SpeakerTagging::Span>> SpeakerTagging::rescueSingleSpeakerSpans(QList<Span> spans,
                                                                                  std::vector<float> samples) {
  // Voice activity tells speech from silence but not who is speaking, so its segments can be given
  // a name only when there is a single candidate.
  if (!singleSpeakerID(spans)) co_return spans;
  QPointer<SpeakerTagging> self(this);
  QCoro::Task<std::optional<QList<VoiceActivitySegment>>> detecting = detectSpeechSegments(std::move(samples));
  const std::optional<QList<VoiceActivitySegment>> speech = co_await detecting;
  // The spans live in this coroutine's frame, so they can be returned even when the object is
  // gone.
  if (!speech || !self) co_return spans;
  QList<Span> rescued = replaceSpansWithSpeechSegments(spans, *speech);
  if (rescued != spans) log(QStringLiteral("Speaker tagging rescued single-speaker spans with VAD speech segments."));
  co_return rescued;
}

QCoro::Task<std::optional<QList<VoiceActivitySegment>>> SpeakerTagging::detectSpeechSegments(
    std::vector<float> samples) {
  if (samples.empty()) co_return std::nullopt;
  QPointer<SpeakerTagging> self(this);
  QFuture<Result<QList<VoiceActivitySegment>>> detecting = identityEngine.detectSpeechSegments(samples);
  co_await detecting;
  if (!self) co_return std::nullopt;
  const std::optional<Result<QList<VoiceActivitySegment>>> outcome = resultOf(detecting);
  if (!outcome || !outcome->ok()) {
    log(QStringLiteral("Single-speaker VAD rescue failed: ") +
        failureText(outcome ? std::optional<DomainError>(outcome->error()) : std::nullopt,
                    QStringLiteral("The detector gave no answer.")));
    co_return std::nullopt;
  }
  QList<VoiceActivitySegment> segments;
  for (const VoiceActivitySegment& segment : outcome->value()) {
    if (segment.end > segment.start) segments.append(segment);
  }
  // An empty list is turned into no answer, so that a detector hearing nothing leaves the
  // diarizer's spans in place.
  if (segments.isEmpty()) co_return std::nullopt;
  co_return segments;
}

// Stops at the first label that differs: A, A gives A, while A, B, A gives nothing at the second
// span.
std::optional<QString> SpeakerTagging::singleSpeakerID(const QList<Span>& spans) {
  std::optional<QString> only;
  for (const Span& span : spans) {
    if (!only) {
      only = span.speakerID;
    } else if (*only != span.speakerID) {
      return std::nullopt;
    }
  }
  return only;
}

QList<SpeakerTagging::Span> SpeakerTagging::replaceSpansWithSpeechSegments(const QList<Span>& spans,
                                                                           QList<VoiceActivitySegment> speechSegments) {
  const std::optional<QString> speaker = singleSpeakerID(spans);
  if (!speaker) return spans;
  // Orders by start, then by end: 3 to 4, 1 to 2 and 1 to 1.5 become 1 to 1.5, 1 to 2 and 3 to 4.
  // Overlapping segments are not merged.
  std::stable_sort(speechSegments.begin(), speechSegments.end(), [](const auto& a, const auto& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  QList<Span> replaced;
  for (const VoiceActivitySegment& segment : std::as_const(speechSegments)) {
    if (segment.start < segment.end) replaced.append({*speaker, segment.start, segment.end, false});
  }
  // Falls back to the given spans, so the speaker is not lost when no segment has a length.
  return replaced.isEmpty() ? spans : replaced;
}

QCoro::Task<Result<std::shared_ptr<OfflineDiarizer>>> SpeakerTagging::loadDiarizerManager() {
  if (diarizerManager) co_return diarizerManager;
  QPointer<SpeakerTagging> self(this);
  QFuture<Result<std::shared_ptr<OfflineDiarizer>>> loading = identityEngine.loadOfflineDiarizer();
  co_await loading;
  std::optional<Result<std::shared_ptr<OfflineDiarizer>>> outcome = resultOf(loading);
  if (!outcome) {
    co_return DomainError(QStringLiteral("Wendril.SpeakerTagging"), 1,
                          QStringLiteral("The offline diarizer was not loaded."));
  }
  // A null pointer is turned into an error here, so callers need not test a successful result from
  // the engine for null.
  if (outcome->ok() && !outcome->value()) {
    co_return DomainError(QStringLiteral("Wendril.SpeakerTagging"), 1, QStringLiteral("No offline diarizer was made."));
  }
  // Only a success is kept, so a failed load is tried again on the next call. If this object has
  // gone, the caller still gets the diarizer.
  if (self && outcome->ok()) diarizerManager = outcome->value();
  co_return *outcome;
}

}  // namespace wendril
