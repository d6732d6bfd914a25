/*
 * Puts an archived recording through transcription or cleanup again by calling the closures set on
 * the runner. Transcription takes the pipeline, loads the samples and the model, and tags speakers
 * if asked. What tagging returns then picks one of three paths: plain text, the target speaker's
 * text widened to linked speakers, or the whole recording with a speaker transcript built to
 * match. Cleanup assembles a prompt, makes one call to the cleaner and returns the prompt and
 * input along with the answer. The static helpers work on their arguments alone.
 */
#include "lab/TranscriptionLabRunner.h"

#include <algorithm>

#include "cleanup/CorrectionStore.h"

namespace wendril {

namespace {

// Calls the release hook once, on whichever way the stage ends.
class PipelineRelease {
 public:
  explicit PipelineRelease(std::function<void()> release) : release(std::move(release)) {}
  ~PipelineRelease() {
    if (release) release();
  }
  // A copy would call the hook a second time from its own destructor.
  PipelineRelease(const PipelineRelease&) = delete;
  PipelineRelease& operator=(const PipelineRelease&) = delete;

 private:
  std::function<void()> release;
};

// Blank text becomes nothing, so callers have one case to test: " hi " gives "hi", while "  "
// gives no value.
std::optional<QString> trimmedText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call expression once it
// suspends; references could dangle by the time it resumes.
QCoro::Task<Result<TranscriptionLabTranscriptionResult>> TranscriptionLabRunner::runTranscription(
    TranscriptionLabEntry entry, QString speechModelID, bool usesSpeakerTagging, std::function<bool()> acquirePipeline,
    std::function<void()> releasePipeline) {
  // A refusal returns before the guard exists, so the release hook isn't run for a pipeline that
  // was never taken. An empty `acquirePipeline` counts as granted.
  if (acquirePipeline && !acquirePipeline()) {
    co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::pipelineBusy);
  }
  // As a local of the coroutine, the guard fires when the body is left, after the result is stored
  // but before an awaiting caller resumes.
  PipelineRelease release(std::move(releasePipeline));

  Result<std::vector<float>> loaded = loadAudioBuffer(entry);
  if (!loaded.ok()) co_return loaded.error();
  std::vector<float> samples = std::move(loaded.value());
  // Empty audio ends here, before the model is loaded.
  if (samples.empty()) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::missingAudio);

  if (loadSpeechModel) co_await loadSpeechModel(speechModelID);

  std::optional<SpeakerTaggedTranscriptionResult> tagging;
  // The samples are copied because each path below still needs them. `tagging` stays empty when it
  // wasn't asked for, has no closure or returned nothing, and all three lead to plain
  // transcription.
  if (usesSpeakerTagging && runSpeakerTagging) tagging = co_await runSpeakerTagging(samples);

  if (!tagging) {
    const std::optional<QString> text = trimmedText(co_await transcribe(std::move(samples)));
    if (!text) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::transcriptionFailed);
    co_return TranscriptionLabTranscriptionResult{*text, std::nullopt, std::nullopt, {}};
  }

  // Usable filtered text spares a second transcription. The profiles have to be resolved before
  // the text is chosen, since they say which speakers are linked; with no resolver the list is
  // empty and the filtered text stands.
  if (const std::optional<QString> filtered = trimmedText(tagging->filteredTranscript)) {
    QList<TranscriptionLabSpeakerProfile> profiles;
    if (resolveSpeakerProfiles) {
      profiles = co_await resolveSpeakerProfiles(entry.id, samples, tagging->diarizationSummary,
                                                 tagging->speakerTaggedTranscript);
    }
    const QString text =
        linkedSpeakerText(*filtered, tagging->diarizationSummary, tagging->speakerTaggedTranscript, profiles);
    co_return TranscriptionLabTranscriptionResult{text, tagging->diarizationSummary, tagging->speakerTaggedTranscript,
                                                  profiles};
  }

  // Copied, not moved: the resolver below is the last user of the samples.
  const std::optional<QString> whole = trimmedText(co_await transcribe(samples));
  if (!whole) co_return makeTranscriptionLabRunnerError(TranscriptionLabRunnerError::transcriptionFailed);
  const std::optional<SpeakerTaggedTranscript> transcript = wholeRecordingTranscript(*tagging, *whole);
  QList<TranscriptionLabSpeakerProfile> profiles;
  if (resolveSpeakerProfiles) {
    profiles = co_await resolveSpeakerProfiles(entry.id, std::move(samples), tagging->diarizationSummary, transcript);
  }
  co_return TranscriptionLabTranscriptionResult{*whole, tagging->diarizationSummary, transcript, profiles};
}

QString TranscriptionLabRunner::cleanupPrompt(const TranscriptionLabEntry& entry, const QString& basePrompt,
                                              bool usesCapturedOCR) const {
  QString prompt = basePrompt;
  if (correctionStore) {
    const QString hints = cleanupPromptBuilder.correctionHints(correctionStore->preferredTranscriptions(),
                                                               correctionStore->commonlyMisheard());
    if (!hints.isEmpty()) prompt += QStringLiteral("\n\n") + hints;
  }
  // The window block is appended without a separator, unlike the hints, so any gap before it has
  // to come from the builder.
  if (usesCapturedOCR && entry.windowContext) {
    prompt += cleanupPromptBuilder.windowContextBlock(entry.windowContext->windowContents);
  }
  return prompt;
}

QCoro::Task<TranscriptionLabCleanupResult> TranscriptionLabRunner::runCleanup(TranscriptionLabEntry entry,
                                                                              QString rawText,
                                                                              LocalCleanupModelKind modelKind,
                                                                              QString basePrompt,
                                                                              bool usesCapturedOCR) {
  const QString prompt = cleanupPrompt(entry, basePrompt, usesCapturedOCR);
  const TextCleanerResult cleaned = co_await clean(rawText, prompt, modelKind);
  // Starts from what was asked, so that a cleaner returning no transcript still leaves the prompt
  // and the raw text on record, with no model output.
  TranscriptionLabCleanupTranscript transcript{prompt, rawText, std::nullopt};
  if (cleaned.transcript) {
    transcript.inputText = cleaned.transcript->inputText;
    transcript.rawModelOutput = cleaned.transcript->rawOutput;
  }
  co_return TranscriptionLabCleanupResult{cleaned.text, cleaned.usedFallback, transcript};
}

QSet<QString> TranscriptionLabRunner::linkedSpeakerIDs(const QString& targetSpeakerID,
                                                       const QList<TranscriptionLabSpeakerProfile>& profiles) {
  // The target is in the set from the start, so a target without a profile yields just itself.
  QSet<QString> ids{targetSpeakerID};
  const auto target = std::find_if(profiles.cbegin(), profiles.cend(), [&](const TranscriptionLabSpeakerProfile& p) {
    return p.speakerID == targetSpeakerID;
  });
  if (target == profiles.cend()) return ids;
  for (const TranscriptionLabSpeakerProfile& profile : profiles) {
    // The first test matters because two empty optionals compare equal; without it, a target with
    // no voice would be linked to every other speaker with none. Links are followed from the
    // target only: if A shares a voice with B, and B and C are marked as me but A is not, C stays
    // out.
    if (target->recognizedVoiceID && profile.recognizedVoiceID == target->recognizedVoiceID) {
      ids.insert(profile.speakerID);
    }
    if (target->isMe && profile.isMe) ids.insert(profile.speakerID);
  }
  return ids;
}

QString TranscriptionLabRunner::linkedSpeakerText(const QString& filteredText, const DiarizationSummary& summary,
                                                  const std::optional<SpeakerTaggedTranscript>& transcript,
                                                  const QList<TranscriptionLabSpeakerProfile>& profiles) {
  if (!summary.targetSpeakerID || !transcript) return filteredText;
  const QSet<QString> ids = linkedSpeakerIDs(*summary.targetSpeakerID, profiles);
  // With only the target in the set, the text tagging already filtered is kept as it is.
  if (ids.size() < 2) return filteredText;
  QList<SpeakerTaggedTranscript::Segment> kept;
  for (const SpeakerTaggedTranscript::Segment& segment : transcript->segments) {
    // With A and B linked, segments A 0–2 "Hi", C 2–3 "no" and B 3–5 "there" give "Hi there".
    if (ids.contains(segment.speakerID)) kept.append(segment);
  }
  sortSegmentsByTime(kept);
  QStringList parts;
  for (const SpeakerTaggedTranscript::Segment& segment : std::as_const(kept)) {
    const QString text = segment.text.trimmed();
    if (!text.isEmpty()) parts.append(text);
  }
  const QString joined = parts.join(QLatin1Char(' ')).trimmed();
  // If the linked segments hold only blanks, the filtered text is returned, not an empty result.
  return joined.isEmpty() ? filteredText : joined;
}

std::optional<SpeakerTaggedTranscript> TranscriptionLabRunner::wholeRecordingTranscript(
    const SpeakerTaggedTranscriptionResult& tagging, const QString& wholeText) {
  using Reason = DiarizationSummary::FallbackReason;
  const DiarizationSummary& summary = tagging.diarizationSummary;
  // Only these two reasons lead to a rebuilt transcript; any other value keeps the one tagging
  // made.
  if (summary.fallbackReason != Reason::singleDetectedSpeaker &&
      summary.fallbackReason != Reason::emptyFilteredTranscription) {
    return tagging.speakerTaggedTranscript;
  }
  const QString text = wholeText.trimmed();
  if (text.isEmpty()) return std::nullopt;
  QStringList speakers;
  for (const DiarizationSummary::Span& span : summary.spans) {
    if (!speakers.contains(span.speakerID)) speakers.append(span.speakerID);
  }
  // This also turns away an empty span list, which the calls to `first()` below rely on. With
  // several speakers the whole text can't be assigned to one.
  if (speakers.size() != 1) return std::nullopt;
  double start = summary.spans.first().startTime;
  double end = summary.spans.first().endTime;
  // The segment runs from the earliest start to the latest end, gaps included: spans 1–3 and 5–9
  // give 1–9.
  for (const DiarizationSummary::Span& span : summary.spans) {
    start = std::min(start, span.startTime);
    end = std::max(end, span.endTime);
  }
  // Written as a negation so that NaN bounds fail along with zero-length or reversed ones.
  if (!(start < end)) return std::nullopt;
  return SpeakerTaggedTranscript{{{speakers.first(), start, end, text}}};
}

void TranscriptionLabRunner::sortSegmentsByTime(QList<SpeakerTaggedTranscript::Segment>& segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const SpeakerTaggedTranscript::Segment& a, const SpeakerTaggedTranscript::Segment& b) {
                     // The end time only breaks ties: (2,5), (2,3), (0,9) become (0,9), (2,3),
                     // (2,5). Segments equal in both keep their given order.
                     if (a.startTime != b.startTime) return a.startTime < b.startTime;
                     return a.endTime < b.endTime;
                   });
}

}  // namespace wendril
