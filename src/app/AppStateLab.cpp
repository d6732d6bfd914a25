// The Transcription Lab's reruns of archived dictations through the coordinator's services.

#include <qcoro/qcorofuture.h>

#include <QFile>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/AppState.h"
#include "app/TranscriptionLabArchiving.h"
#include "capture/AudioRecorder.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleaner.h"
#include "core/Clock.h"
#include "speech/FutureCallbacks.h"
#include "speech/ModelManager.h"
#include "speech/SpeakerTagging.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

constexpr const char* kLabAudioErrorDomain = "Wendril.TranscriptionLabAudio";

// Codes used by loadTranscriptionLabAudio and its runner closure: 1 when the store or the
// coordinator is gone, 2 when the entry yields no path, 3 when opening or reading fails, 4 when
// the bytes do not decode.
DomainError labAudioError(int code, const QString& message) {
  return {QString::fromLatin1(kLabAudioErrorDomain), code, message};
}

// The tagging and voice-print steps hold the tagger weakly and take their arguments by value, so a
// run outlives neither the coordinator nor the closure that started it.
QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> tagSpeakers(QPointer<SpeakerTagging> tagging,
                                                                         std::vector<float> samples) {
  if (!tagging) co_return std::nullopt;
  QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> run = tagging->runSpeakerTagging(std::move(samples));
  co_return co_await run;
}

// Loads the diarizer through the tagger, then has it compute the print. The weak pointer is not
// touched after the first wait: from there the shared_ptr in this frame keeps the diarizer alive,
// even if the tagger is destroyed meanwhile.
QCoro::Task<std::optional<std::vector<float>>> voicePrint(QPointer<SpeakerTagging> tagging, std::vector<float> audio) {
  if (!tagging) co_return std::nullopt;
  QCoro::Task<Result<std::shared_ptr<OfflineDiarizer>>> loading = tagging->loadDiarizerManager();
  const Result<std::shared_ptr<OfflineDiarizer>> diarizer = co_await loading;
  if (!diarizer.ok() || !diarizer.value()) co_return std::nullopt;
  QFuture<Result<std::vector<float>>> computing = diarizer.value()->speakerEmbedding(audio);
  co_await computing;
  std::optional<Result<std::vector<float>>> embedding = resultOf(computing);
  // A future without a result and a failed computation both come back as nullopt, so the caller
  // sees a missing print and no reason for it.
  if (!embedding || !embedding->ok()) co_return std::nullopt;
  co_return std::move(embedding->value());
}

QCoro::Task<QList<TranscriptionLabSpeakerProfile>> resolveWithStores(
    QPointer<AppState> self, QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
    std::optional<SpeakerTaggedTranscript> transcript) {
  if (!self) co_return QList<TranscriptionLabSpeakerProfile>{};
  // `self` is not used again after this call; the member coroutine guards its own later steps with
  // a weak pointer.
  QCoro::Task<QList<TranscriptionLabSpeakerProfile>> resolving =
      self->resolveLabSpeakerProfilesWithStores(entryID, std::move(samples), std::move(summary), std::move(transcript));
  co_return co_await resolving;
}

}  // namespace

// The profile resolver is installed in any case, while tagging and voice prints need both engines
// and the session factory, which must therefore be set before this is called. Without them those
// two hooks stay as they were, and their callers treat an unset hook as no result.
void AppState::installSpeakerIdentity(StreamingSpeechEngine* streamingEngine, SpeakerIdentityEngine* identityEngine) {
  QPointer<AppState> self(this);
  labSpeakerProfileResolver = [self](QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
                                     std::optional<SpeakerTaggedTranscript> transcript) {
    return resolveWithStores(self, entryID, std::move(samples), std::move(summary), std::move(transcript));
  };
  if (!streamingEngine || !identityEngine || !recordingSessionFactory) return;
  speakerTagging =
      std::make_unique<SpeakerTagging>(*modelManager, *recordingSessionFactory, *streamingEngine, *identityEngine);
  QPointer<SpeakerTagging> tagging(speakerTagging.get());
  // Plain lambdas that hand `tagging` to a free coroutine: the parameter is copied into the
  // coroutine's frame, whereas the captures of a coroutine lambda stay in the closure and would go
  // with it if the hook were replaced during a run.
  labSpeakerTagging = [tagging](std::vector<float> samples) { return tagSpeakers(tagging, std::move(samples)); };
  labSpeakerEmbedding = [tagging](std::vector<float> audio) { return voicePrint(tagging, std::move(audio)); };
}

// Matches the speakers of one entry against the stored voices and profiles, then writes the
// outcome back. Each failure gives an empty list, so an empty list can mean incomplete stores, a
// failed read or write, or simply no speakers.
QCoro::Task<QList<TranscriptionLabSpeakerProfile>> AppState::resolveLabSpeakerProfilesWithStores(
    QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
    std::optional<SpeakerTaggedTranscript> transcript) {
  // A copy in this frame, so the reads before the wait and the writes after it go through the same
  // set of stores even if the member is replaced in between.
  const SpeakerIdentityStores stores = speakerIdentityStores;
  if (!stores.isComplete()) co_return QList<TranscriptionLabSpeakerProfile>{};
  // Both stores are read before any voice print is computed: an unreadable one ends it here.
  Result<QList<RecognizedVoiceProfile>> voices = stores.loadRecognizedVoices();
  if (!voices.ok()) co_return QList<TranscriptionLabSpeakerProfile>{};
  Result<QList<TranscriptionLabSpeakerProfile>> profiles = stores.loadSpeakerProfiles(entryID);
  if (!profiles.ok()) co_return QList<TranscriptionLabSpeakerProfile>{};
  SpeakerIdentityResolver::sortVoices(voices.value());
  SpeakerIdentityResolver::sortProfiles(profiles.value());

  QPointer<AppState> self(this);
  QCoro::Task<QList<SpeakerIdentityInput>> building =
      buildSpeakerIdentityInputs(std::move(samples), std::move(summary), std::move(transcript));
  const QList<SpeakerIdentityInput> inputs = co_await building;
  // The resolver and the clock used next are members, so they may be reached only once the
  // coordinator is known to have survived the wait.
  if (!self) co_return QList<TranscriptionLabSpeakerProfile>{};

  const SpeakerIdentityResolver::Resolution resolution =
      speakerIdentityResolver.resolve(entryID, inputs, profiles.value(), voices.value(), dictationClock->now());
  // Voices are written before the profiles. The first failed write stops the rest, and nothing
  // here takes back the earlier ones, so an empty list does not mean that the stores are
  // unchanged.
  for (const RecognizedVoiceProfile& voice : resolution.recognizedVoices) {
    if (!stores.upsertRecognizedVoice(voice).ok()) co_return QList<TranscriptionLabSpeakerProfile>{};
  }
  for (const TranscriptionLabSpeakerProfile& profile : resolution.speakerProfiles) {
    if (!stores.upsertSpeakerProfile(profile).ok()) co_return QList<TranscriptionLabSpeakerProfile>{};
  }
  co_return resolution.speakerProfiles;
}

Result<std::vector<float>> AppState::loadTranscriptionLabAudio(const TranscriptionLabEntry& entry) const {
  if (!transcriptionLabStore) return labAudioError(1, QStringLiteral("The Transcription Lab is not available."));
  const std::optional<QString> path = transcriptionLabStore->audioFilePath(entry);
  if (!path) return labAudioError(2, QStringLiteral("This recording's audio file name is not valid."));
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    return labAudioError(3, QStringLiteral("Could not read the recording's audio: %1").arg(file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  // readAll cannot report a failure itself: it returns whatever it got, perhaps nothing. Without
  // this check a read that broke off would be decoded as a shorter recording.
  if (file.error() != QFileDevice::NoError) {
    return labAudioError(3, QStringLiteral("Could not read the recording's audio: %1").arg(file.errorString()));
  }
  // A WAV file opens with the bytes RIFF; anything else, an empty file included, goes to the raw
  // float decoder.
  const std::optional<std::vector<float>> samples =
      bytes.startsWith("RIFF") ? AudioRecorder::decodeWAV(bytes) : AudioRecorder::decodeRawFloatSamples(bytes);
  if (!samples) return labAudioError(4, QStringLiteral("The recording's audio data is not valid."));
  return *samples;
}

// Builds a runner whose steps reach the coordinator through a weak pointer and give an empty or
// fallback answer once it is gone. Several are coroutine lambdas, whose captured `self` lives in
// the closure, so the runner must outlive the tasks it starts; both reruns hold it in a local
// until their wait is over.
std::unique_ptr<TranscriptionLabRunner> AppState::makeTranscriptionLabRunner() {
  QPointer<AppState> self(this);
  auto runner = std::make_unique<TranscriptionLabRunner>();
  runner->loadAudioBuffer = [self](const TranscriptionLabEntry& entry) -> Result<std::vector<float>> {
    if (!self) return labAudioError(1, QStringLiteral("The Transcription Lab is not available."));
    return self->loadTranscriptionLabAudio(entry);
  };
  runner->loadSpeechModel = [self](QString name) -> QCoro::Task<> {
    if (self) co_await self->loadSpeechModel(std::move(name));
  };
  // No language: a rerun lets the recogniser detect it, whatever the preferred language.
  runner->transcribe = [self](std::vector<float> samples) -> QCoro::Task<std::optional<QString>> {
    if (!self || !self->transcriber) co_return std::nullopt;
    co_return co_await self->transcriber->transcribe(std::move(samples), std::nullopt);
  };
  runner->runSpeakerTagging =
      [self](std::vector<float> samples) -> QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> {
    if (!self || !self->labSpeakerTagging) co_return std::nullopt;
    co_return co_await self->labSpeakerTagging(std::move(samples));
  };
  runner->resolveSpeakerProfiles =
      [self](QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
             std::optional<SpeakerTaggedTranscript> transcript) -> QCoro::Task<QList<TranscriptionLabSpeakerProfile>> {
    if (!self) co_return QList<TranscriptionLabSpeakerProfile>{};
    co_return co_await self->resolveLabSpeakerProfiles(entryID, std::move(samples), std::move(summary),
                                                       std::move(transcript));
  };
  runner->clean = [self](QString text, QString prompt, LocalCleanupModelKind kind) -> QCoro::Task<TextCleanerResult> {
    if (!self || !self->textCleaner) {
      // Without a cleaner the text comes back unchanged and marked as a fallback, so a cleanup
      // rerun still has something to show.
      TextCleanerResult fallback;
      fallback.text = text;
      fallback.usedFallback = true;
      co_return fallback;
    }
    co_return co_await self->textCleaner->clean(std::move(text), std::move(prompt), kind);
  };
  // Borrowed, not owned: the runner must not use the store after the coordinator lets go of it.
  runner->correctionStore = correctionStore.get();
  runner->cleanupPromptBuilder = CleanupPromptBuilder{.maxWindowContentLength = 4000};
  return runner;
}

QCoro::Task<QList<TranscriptionLabSpeakerProfile>> AppState::resolveLabSpeakerProfiles(
    QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
    std::optional<SpeakerTaggedTranscript> transcript) {
  // Goes through the hook that installSpeakerIdentity sets; until then there are no profiles to
  // report.
  if (!labSpeakerProfileResolver) co_return QList<TranscriptionLabSpeakerProfile>{};
  co_return co_await labSpeakerProfileResolver(entryID, std::move(samples), std::move(summary), std::move(transcript));
}

// Makes one input per distinct speaker, in order of first appearance: merged speaking time, spoken
// words and, where there is enough audio, a voice print. A speaker whose spans are all unusable
// still gets an input, with no duration added.
QCoro::Task<QList<SpeakerIdentityInput>> AppState::buildSpeakerIdentityInputs(
    std::vector<float> samples, DiarizationSummary summary, std::optional<SpeakerTaggedTranscript> transcript) {
  QPointer<AppState> self(this);
  QStringList speakers;
  for (const DiarizationSummary::Span& span : summary.spans) {
    if (!speakers.contains(span.speakerID)) speakers.append(span.speakerID);
  }
  const double sampleRate = AudioRecorder::targetSampleRate;
  const auto sampleCount = static_cast<double>(samples.size());
  QList<SpeakerIdentityInput> inputs;
  for (const QString& speaker : std::as_const(speakers)) {
    QList<DiarizationSummary::Span> spans;
    for (const DiarizationSummary::Span& span : summary.spans) {
      // Times that are not numbers cannot be cut out of the audio.
      if (span.speakerID == speaker && span.hasFiniteTimes()) spans.append(span);
    }
    // The order lets one pass merge the spans. The filter above has to come first, since a NaN
    // time would break the strict ordering that the sort requires.
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      if (a.startTime != b.startTime) return a.startTime < b.startTime;
      return a.endTime < b.endTime;
    });
    QList<DiarizationSummary::MergedSpan> merged;
    for (const DiarizationSummary::Span& span : std::as_const(spans)) {
      if (!(span.startTime < span.endTime)) continue;
      // Overlapping or touching spans become one, so shared time counts once: 0–2, 1.5–3 and 4–5
      // become 0–3 and 4–5, 4 seconds in all. Taking the larger end keeps a span nested in a
      // longer one from shortening it.
      if (!merged.isEmpty() && span.startTime <= merged.last().endTime) {
        merged.last().endTime = std::max(merged.last().endTime, span.endTime);
      } else {
        merged.append({span.startTime, span.endTime});
      }
    }

    SpeakerIdentityInput input;
    input.speakerID = speaker;
    std::vector<float> audio;
    for (const DiarizationSummary::MergedSpan& interval : std::as_const(merged)) {
      input.audioDuration += interval.endTime - interval.startTime;
      // Rounding outwards keeps partly covered samples, and clamping comes before the integer
      // casts, which are undefined for values out of range. At 10 samples a second, 0.25–0.75
      // gives 2 to 8; with only 7 samples loaded, 2 to 7.
      const double from = std::clamp(std::floor(interval.startTime * sampleRate), 0.0, sampleCount);
      const double to = std::clamp(std::ceil(interval.endTime * sampleRate), 0.0, sampleCount);
      if (from < to) {
        audio.insert(audio.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                     samples.begin() + static_cast<std::ptrdiff_t>(to));
      }
    }
    if (transcript) {
      QStringList words;
      for (const SpeakerTaggedTranscript::Segment& segment : transcript->segments) {
        if (segment.speakerID == speaker) words.append(segment.text);
      }
      input.evidenceTranscript = words.join(QLatin1Char(' ')).trimmed();
    }
    // The duration comes from the span times, before clamping, so spans beyond the end of the
    // audio can reach the minimum with nothing cut out; hence the separate check for empty audio.
    if (input.audioDuration >= speakerIdentityMinimumEmbeddingDuration && !audio.empty() && labSpeakerEmbedding) {
      input.embedding = co_await labSpeakerEmbedding(std::move(audio));
      // The next round reads members again, so the loop must not go on without the coordinator.
      if (!self) co_return QList<SpeakerIdentityInput>{};
    }
    inputs.append(std::move(input));
  }
  co_return inputs;
}

QCoro::Task<Result<TranscriptionLabTranscriptionResult>> AppState::rerunLabTranscription(TranscriptionLabEntry entry,
                                                                                         QString speechModelID,
                                                                                         bool usesSpeakerTagging) {
  // Checked and claimed with no wait in between, so a second rerun started during this one is
  // turned away as busy.
  if (pipelineOwner) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::pipelineBusy);
  pipelineOwner = PipelineOwner::transcriptionLab;
  QPointer<AppState> self(this);
  // Read before the run, which may load another model in its place.
  const QString liveModel = speechModel();

  std::unique_ptr<TranscriptionLabRunner> runner = makeTranscriptionLabRunner();
  Result<TranscriptionLabTranscriptionResult> result = co_await runner->runTranscription(
      std::move(entry), std::move(speechModelID), usesSpeakerTagging, [] { return true; }, [] {});
  if (!self) co_return result;

  // Success or failure, dictation goes on with the model the user chose.
  if (modelManager->modelName() != liveModel || modelManager->state() != ModelManagerState::ready) {
    co_await loadSpeechModel(liveModel);
    if (!self) co_return result;
  }
  // The claim is held through the reload above, and is given up only if it is still the Lab's: the
  // owner may have changed during the waits.
  if (pipelineOwner == PipelineOwner::transcriptionLab) pipelineOwner.reset();
  co_return result;
}

// Takes the same claim as a transcription rerun but has no speech model to restore. Being busy is
// the only error returned here; whatever happens in the cleanup itself is told by the result.
QCoro::Task<Result<TranscriptionLabCleanupResult>> AppState::rerunLabCleanup(TranscriptionLabEntry entry, QString text,
                                                                             LocalCleanupModelKind modelKind,
                                                                             QString basePrompt, bool usesCapturedOCR) {
  if (pipelineOwner) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::pipelineBusy);
  pipelineOwner = PipelineOwner::transcriptionLab;
  QPointer<AppState> self(this);

  std::unique_ptr<TranscriptionLabRunner> runner = makeTranscriptionLabRunner();
  TranscriptionLabCleanupResult result =
      co_await runner->runCleanup(std::move(entry), std::move(text), modelKind, std::move(basePrompt), usesCapturedOCR);
  if (self && pipelineOwner == PipelineOwner::transcriptionLab) pipelineOwner.reset();
  co_return result;
}

}  // namespace wendril
