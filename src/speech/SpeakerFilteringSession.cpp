/*
 * Collects a recording and, given who spoke when, picks one dominant speaker, cuts out that
 * speaker's samples and hands them to the transcription callback; a second path transcribes the
 * stretches of all speakers one after another. Finalizing runs as a chain of filter, sort, choice,
 * merge, cut and transcription, and a stage that cannot go on ends it with its own reason. Only
 * the recorded samples are shared between calls, under the lock. Audio must be appended before a
 * result is asked for, since a cut sees only what has been recorded by then.
 */
#include "speech/SpeakerFilteringSession.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "speech/FutureCallbacks.h"

namespace wendril {

namespace {

using Span = DiarizationSummary::Span;
using MergedSpan = DiarizationSummary::MergedSpan;

// A span that ends before it starts counts as zero, so 3.0 to 2.0 cannot take a second off a
// speaker's total.
double spanLength(double start, double end) { return std::max(0.0, end - start); }

// Has to run before the sort in finalize: a NaN time would make the comparison inconsistent, which
// std::stable_sort does not allow.
QList<Span> finiteSpans(QList<Span> spans) {
  spans.removeIf([](const Span& span) { return !span.hasFiniteTimes(); });
  return spans;
}

// Folds three outcomes into nullopt: a future without a result, an answer without text, and text
// that is only white space.
std::optional<QString> nonEmptyTrimmed(const QFuture<std::optional<QString>>& done) {
  std::optional<std::optional<QString>> text = resultOf(done);
  if (!text || !*text) return std::nullopt;
  QString trimmed = (*text)->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::shared_ptr<SpeakerFilteringSession> SpeakerFilteringSession::make(
    FullBufferTranscription transcribeFilteredAudio) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
  // because transcribeGroups calls shared_from_this.
  return std::shared_ptr<SpeakerFilteringSession>(new SpeakerFilteringSession(std::move(transcribeFilteredAudio)));
}

SpeakerFilteringSession::SpeakerFilteringSession(FullBufferTranscription transcribeFilteredAudio)
    : transcribeFilteredAudio(std::move(transcribeFilteredAudio)) {}

void SpeakerFilteringSession::append(const std::vector<float>& samples) {
  if (samples.empty()) return;
  std::lock_guard lock(stateLock);
  recordedAudio.insert(recordedAudio.end(), samples.begin(), samples.end());
}

// Adds up the span lengths per speaker, ranks the totals and then tests the leader twice: for
// enough speech, and for enough lead over the second.
std::variant<QString, SpeakerFilteringSession::FallbackReason> SpeakerFilteringSession::selectTargetSpeaker(
    const QList<Span>& spans) const {
  struct Ranked {
    QString speakerID;
    double total = 0;
    double firstStart = 0;
  };
  QList<Ranked> speakers;
  QHash<QString, qsizetype> positions;
  for (const Span& span : spans) {
    auto found = positions.constFind(span.speakerID);
    if (found == positions.constEnd()) {
      // The size before the append is the index the new entry is about to get.
      positions.insert(span.speakerID, speakers.size());
      speakers.append({span.speakerID, spanLength(span.startTime, span.endTime), span.startTime});
    } else {
      Ranked& speaker = speakers[*found];
      speaker.total += spanLength(span.startTime, span.endTime);
      speaker.firstStart = std::min(speaker.firstStart, span.startTime);
    }
  }
  // Equal totals go to whoever spoke first.
  std::stable_sort(speakers.begin(), speakers.end(), [](const Ranked& a, const Ranked& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.firstStart < b.firstStart;
  });
  // Keeps speakers[1] below from being read when there is no second speaker; finalize calls this
  // only with two or more.
  if (speakers.size() < 2) return speakers.isEmpty() ? QString() : speakers.first().speakerID;
  if (speakers[0].total < substantialSpeakerThreshold) return FallbackReason::noSpeakerReachedThreshold;
  // With totals of 5.0 and 4.0 the bar is 1.25 * 4.0 = 5.0, so the leader passes; 4.9 against 4.0
  // is ambiguous.
  if (speakers[0].total < dominantSpeakerRatioThreshold * speakers[1].total)
    return FallbackReason::ambiguousDominantSpeaker;
  return speakers[0].speakerID;
}

// Expects spans sorted by start, because each is compared only with the last merged one. After
// 1.00 to 2.00, a span starting at 2.04 is joined (limit 2.05), while one starting at 2.10 opens a
// new stretch.
QList<MergedSpan> SpeakerFilteringSession::mergeKeptSpans(const QList<Span>& spans) const {
  QList<MergedSpan> merged;
  for (const Span& span : spans) {
    if (!span.isKept || !span.hasFiniteTimes() || span.endTime <= span.startTime) continue;
    if (!merged.isEmpty() && span.startTime <= merged.last().endTime + mergeGapTolerance) {
      // The maximum matters when a span lies inside the last one: 1 to 5 followed by 2 to 3 must
      // still end at 5.
      merged.last().endTime = std::max(merged.last().endTime, span.endTime);
    } else {
      merged.append({span.startTime, span.endTime});
    }
  }
  return merged;
}

std::optional<std::vector<float>> SpeakerFilteringSession::extractAudio(const QList<MergedSpan>& spans) const {
  std::vector<float> recording;
  {
    // Copied under the lock and cut outside it, so append waits only for the copy.
    std::lock_guard lock(stateLock);
    recording = recordedAudio;
  }
  if (recording.empty()) return std::nullopt;
  const double count = static_cast<double>(recording.size());
  std::vector<float> output;
  for (const MergedSpan& span : spans) {
    if (!std::isfinite(span.startTime) || !std::isfinite(span.endTime)) continue;
    // Clamped as doubles, so no time, however large, can overflow the index.
    const double first = std::clamp(std::floor(span.startTime * sampleRate), 0.0, count);
    // Floor and ceil round outwards, so partly covered samples are included. At 16000 samples a
    // second, 0.5 to 1.0 becomes the range 8000 to 16000, end excluded.
    const double end = std::clamp(std::ceil(span.endTime * sampleRate), 0.0, count);
    // A span wholly beyond the recording has both ends clamped to the same bound and is dropped
    // here.
    if (first >= end) continue;
    output.insert(output.end(), recording.begin() + static_cast<qint64>(first),
                  recording.begin() + static_cast<qint64>(end));
  }
  if (output.empty()) return std::nullopt;
  return output;
}

QFuture<SpeakerFilteringSession::FinalizationResult> SpeakerFilteringSession::finalize(QList<Span> spans) {
  auto promise = makeStartedPromise<FinalizationResult>();
  QFuture<FinalizationResult> future = promise->future();

  DiarizationSummary summary;
  // Assumed from the start; only a transcription that returns text clears it.
  summary.usedFallback = true;
  // Copies the summary as filled in so far, so the later a stage gives up, the more the caller
  // learns. It captures locals by reference and must not outlive this call.
  auto fallBack = [&](FallbackReason reason) {
    summary.fallbackReason = reason;
    fulfil(promise, FinalizationResult{std::nullopt, summary});
    return future;
  };

  summary.spans = finiteSpans(std::move(spans));
  std::stable_sort(summary.spans.begin(), summary.spans.end(), [](const Span& a, const Span& b) {
    if (a.startTime != b.startTime) return a.startTime < b.startTime;
    return a.endTime < b.endTime;
  });
  if (summary.spans.isEmpty()) return fallBack(FallbackReason::noUsableSpeakerSpans);

  QSet<QString> speakers;
  for (const Span& span : summary.spans) speakers.insert(span.speakerID);
  QString target;
  // A single speaker skips the ranking but still goes through marking and merging, so the summary
  // has its durations before the fallback below.
  if (speakers.size() == 1) {
    target = summary.spans.first().speakerID;
  } else {
    std::variant<QString, FallbackReason> selected = selectTargetSpeaker(summary.spans);
    if (auto* reason = std::get_if<FallbackReason>(&selected)) return fallBack(*reason);
    target = std::get<QString>(selected);
  }

  summary.targetSpeakerID = target;
  for (Span& span : summary.spans) {
    span.isKept = span.speakerID == target;
    if (span.isKept) summary.targetSpeakerDuration += spanLength(span.startTime, span.endTime);
  }
  summary.mergedKeptSpans = mergeKeptSpans(summary.spans);
  // Measured after merging, so overlaps count once and closed gaps are included: kept spans 0 to 2
  // and 1 to 3 give a target duration of 4 but a kept duration of 3.
  for (const MergedSpan& span : summary.mergedKeptSpans)
    summary.keptAudioDuration += spanLength(span.startTime, span.endTime);

  if (speakers.size() == 1) return fallBack(FallbackReason::singleDetectedSpeaker);
  if (summary.mergedKeptSpans.isEmpty() || summary.keptAudioDuration < minimumKeptAudioDuration)
    return fallBack(FallbackReason::insufficientKeptAudio);
  std::optional<std::vector<float>> cut = extractAudio(summary.mergedKeptSpans);
  if (!cut) return fallBack(FallbackReason::filteredAudioExtractionFailed);

  // The callback may run after this function has returned, so it owns copies of the promise and
  // the summary.
  whenFinished(transcribeFilteredAudio(std::move(*cut)),
               [promise, summary](const QFuture<std::optional<QString>>& done) mutable {
                 std::optional<QString> text = nonEmptyTrimmed(done);
                 if (text) {
                   summary.usedFallback = false;
                 } else {
                   summary.fallbackReason = FallbackReason::emptyFilteredTranscription;
                 }
                 fulfil(promise, FinalizationResult{text, summary});
               });
  return future;
}

// Joins only neighbours in the given order: speakers A, B, A stay three groups, even if the two A
// spans nearly touch.
QList<SpeakerFilteringSession::TaggedSpanGroup> SpeakerFilteringSession::groupTaggedSpans(
    const QList<Span>& spans) const {
  QList<TaggedSpanGroup> groups;
  for (const Span& span : spans) {
    if (!span.hasFiniteTimes() || span.endTime <= span.startTime) continue;
    if (!groups.isEmpty() && groups.last().speakerID == span.speakerID &&
        span.startTime <= groups.last().span.endTime + mergeGapTolerance) {
      groups.last().span.endTime = std::max(groups.last().span.endTime, span.endTime);
    } else {
      groups.append({span.speakerID, {span.startTime, span.endTime}});
    }
  }
  return groups;
}

QFuture<std::optional<QList<SpeakerTaggedSegment>>> SpeakerFilteringSession::transcribeTaggedSpans(QList<Span> spans) {
  auto promise = makeStartedPromise<std::optional<QList<SpeakerTaggedSegment>>>();
  QFuture<std::optional<QList<SpeakerTaggedSegment>>> future = promise->future();
  transcribeGroups(std::make_shared<QList<TaggedSpanGroup>>(groupTaggedSpans(spans)), 0,
                   std::make_shared<QList<SpeakerTaggedSegment>>(), promise);
  return future;
}

// Works as a loop spread over callbacks: it skips groups without audio, starts one transcription
// and returns, and the callback re-enters with the next index. The promise is fulfilled only once
// the index passes the last group.
void SpeakerFilteringSession::transcribeGroups(
    std::shared_ptr<QList<TaggedSpanGroup>> groups, qsizetype next,
    std::shared_ptr<QList<SpeakerTaggedSegment>> segments,
    std::shared_ptr<QPromise<std::optional<QList<SpeakerTaggedSegment>>>> promise) {
  for (; next < groups->size(); ++next) {
    const TaggedSpanGroup group = groups->at(next);
    std::optional<std::vector<float>> audio = extractAudio({group.span});
    if (!audio) continue;
    // One transcription at a time: the next group starts when this one has answered.
    auto self = shared_from_this();
    // Holding self keeps the session alive until the last group has been answered.
    whenFinished(transcribeFilteredAudio(std::move(*audio)),
                 [self, groups, next, segments, promise, group](const QFuture<std::optional<QString>>& done) {
                   // A group without text adds no segment, and the chain still moves on.
                   if (std::optional<QString> text = nonEmptyTrimmed(done))
                     segments->append({group.speakerID, group.span.startTime, group.span.endTime, *text});
                   self->transcribeGroups(groups, next + 1, segments, promise);
                 });
    return;
  }
  fulfil(promise, segments->isEmpty() ? std::nullopt : std::optional(*segments));
}

}  // namespace wendril
