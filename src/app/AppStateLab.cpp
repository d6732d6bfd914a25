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
#include "speech/ModelManager.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

constexpr const char* kLabAudioErrorDomain = "Wendril.TranscriptionLabAudio";

DomainError labAudioError(int code, const QString& message) {
  return {QString::fromLatin1(kLabAudioErrorDomain), code, message};
}

}  // namespace

Result<std::vector<float>> AppState::loadTranscriptionLabAudio(const TranscriptionLabEntry& entry) const {
  if (!transcriptionLabStore) return labAudioError(1, QStringLiteral("The Transcription Lab is not available."));
  const std::optional<QString> path = transcriptionLabStore->audioFilePath(entry);
  if (!path) return labAudioError(2, QStringLiteral("This recording's audio file name is not valid."));
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    return labAudioError(3, QStringLiteral("Could not read the recording's audio: %1").arg(file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    return labAudioError(3, QStringLiteral("Could not read the recording's audio: %1").arg(file.errorString()));
  }
  const std::optional<std::vector<float>> samples =
      bytes.startsWith("RIFF") ? AudioRecorder::decodeWAV(bytes) : AudioRecorder::decodeRawFloatSamples(bytes);
  if (!samples) return labAudioError(4, QStringLiteral("The recording's audio data is not valid."));
  return *samples;
}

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
      TextCleanerResult fallback;
      fallback.text = text;
      fallback.usedFallback = true;
      co_return fallback;
    }
    co_return co_await self->textCleaner->clean(std::move(text), std::move(prompt), kind);
  };
  runner->correctionStore = correctionStore.get();
  runner->cleanupPromptBuilder = CleanupPromptBuilder{.maxWindowContentLength = 4000};
  return runner;
}

QCoro::Task<QList<TranscriptionLabSpeakerProfile>> AppState::resolveLabSpeakerProfiles(
    QUuid entryID, std::vector<float> samples, DiarizationSummary summary,
    std::optional<SpeakerTaggedTranscript> transcript) {
  if (!labSpeakerProfileResolver) co_return QList<TranscriptionLabSpeakerProfile>{};
  co_return co_await labSpeakerProfileResolver(entryID, std::move(samples), std::move(summary), std::move(transcript));
}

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
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      if (a.startTime != b.startTime) return a.startTime < b.startTime;
      return a.endTime < b.endTime;
    });
    QList<DiarizationSummary::MergedSpan> merged;
    for (const DiarizationSummary::Span& span : std::as_const(spans)) {
      if (!(span.startTime < span.endTime)) continue;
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
    if (input.audioDuration >= speakerIdentityMinimumEmbeddingDuration && !audio.empty() && labSpeakerEmbedding) {
      input.embedding = co_await labSpeakerEmbedding(std::move(audio));
      if (!self) co_return QList<SpeakerIdentityInput>{};
    }
    inputs.append(std::move(input));
  }
  co_return inputs;
}

QCoro::Task<Result<TranscriptionLabTranscriptionResult>> AppState::rerunLabTranscription(TranscriptionLabEntry entry,
                                                                                         QString speechModelID,
                                                                                         bool usesSpeakerTagging) {
  if (pipelineOwner) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::pipelineBusy);
  pipelineOwner = PipelineOwner::transcriptionLab;
  QPointer<AppState> self(this);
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
  if (pipelineOwner == PipelineOwner::transcriptionLab) pipelineOwner.reset();
  co_return result;
}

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
