/*
 * Follows SpeakerFilteringSession from recorded samples to a filtered transcript, speaker-tagged
 * segments and the summary that gives the reason for a fallback. The recording is a ramp in which
 * each sample equals its own index, so the audio that reaches the transcriber tells exactly where
 * it was cut. finalize picks a target speaker from the spans, merges and cuts that speaker's spans
 * and transcribes the result; the merge and cut steps are also tested directly. Times are seconds
 * at 16,000 samples per second, and audio has to be appended before finalize for a cut to succeed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "speech/SpeakerFilteringSession.h"
#include "support/Await.h"
#include "support/FakeBatchTranscription.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using Span = DiarizationSummary::Span;
using MergedSpan = DiarizationSummary::MergedSpan;
using Reason = DiarizationSummary::FallbackReason;

// A float holds whole numbers exactly up to 16,777,216, so the ramp identifies samples for
// recordings up to about 1,048 seconds; the tests use at most 6.
std::vector<float> ramp(qint64 count) {
  std::vector<float> samples(static_cast<size_t>(count));
  std::iota(samples.begin(), samples.end(), 0.0f);
  return samples;
}

// The end is exclusive: rampBetween(16000, 17000) is the 1,000 samples that start at second 1.
std::vector<float> rampBetween(qint64 first, qint64 end) {
  std::vector<float> samples;
  for (qint64 i = first; i < end; ++i) samples.push_back(static_cast<float>(i));
  return samples;
}

// The kept flag starts as false; finalize decides it and returns it in the summary's spans.
Span span(const char* speaker, double start, double end) { return {QString::fromLatin1(speaker), start, end, false}; }

struct SpeakerFilteringTest : ::testing::Test {
  FakeBatchTranscription transcriber;
  // The initializer takes a closure from transcriber, so this member has to stay declared after
  // it.
  std::shared_ptr<SpeakerFilteringSession> session = SpeakerFilteringSession::make(transcriber.closure());

  // Audio goes in as chunks of 320 samples, so a cut has to work across chunk borders: 6 seconds
  // are 96,000 samples in 300 chunks. The min keeps a last, shorter chunk inside the vector.
  void recordSeconds(double seconds) {
    const std::vector<float> all = ramp(static_cast<qint64>(seconds * 16000));
    for (size_t at = 0; at < all.size(); at += 320)
      session->append(std::vector<float>(all.begin() + at, all.begin() + std::min(all.size(), at + 320)));
  }
};

}  // namespace

TEST_F(SpeakerFilteringTest, DecidesWhoDominatesOrWhyTheWholeRecordingIsUsed) {
  struct Case {
    const char* name;
    QList<Span> spans;
    std::optional<Reason> reason;
    std::optional<QString> target;
    double targetDuration;
    QList<MergedSpan> merged;
  };
  // The cases pin the order of the checks. A lone speaker is reported before any length is looked
  // at (0.0625 + 0.125 = 0.1875 s). Two totals of 0.25 s fail the 0.5 s floor before their tie is
  // considered. Then the ratio counts: 1.2 to 1 is ambiguous, 1.25 to 1 passes. Last comes the
  // kept audio: 0.625 s against 0.125 s names A as the target but is still too little to
  // transcribe.
  const Case cases[] = {
      {"no spans", {}, Reason::noUsableSpeakerSpans, std::nullopt, 0, {}},
      {"one speaker, however short",
       {span("Speaker 0", 0.5, 0.625), span("Speaker 0", 0.0, 0.0625)},
       Reason::singleDetectedSpeaker,
       QStringLiteral("Speaker 0"),
       0.1875,
       {{0.0, 0.0625}, {0.5, 0.625}}},
      {"top below 0.5 s",
       {span("A", 0, 0.4), span("B", 1, 1.1)},
       Reason::noSpeakerReachedThreshold,
       std::nullopt,
       0,
       {}},
      {"equal totals below 0.5 s",
       {span("A", 0, 0.25), span("B", 1, 1.25)},
       Reason::noSpeakerReachedThreshold,
       std::nullopt,
       0,
       {}},
      {"below 1.25 times", {span("A", 0, 1.2), span("B", 2, 3)}, Reason::ambiguousDominantSpeaker, std::nullopt, 0, {}},
      {"equal totals", {span("B", 0, 1), span("A", 2, 3)}, Reason::ambiguousDominantSpeaker, std::nullopt, 0, {}},
      {"target too short",
       {span("A", 0, 0.625), span("B", 1, 1.125)},
       Reason::insufficientKeptAudio,
       QStringLiteral("A"),
       0.625,
       {{0, 0.625}}},
      {"zero-length spans still rank",
       {span("A", 1, 1), span("B", 2, 1.5)},
       Reason::noSpeakerReachedThreshold,
       std::nullopt,
       0,
       {}},
      {"dominant", {span("B", 3, 5), span("A", 0, 2.5)}, std::nullopt, QStringLiteral("A"), 2.5, {{0, 2.5}}},
      {"exactly 1.25 times passes",
       {span("A", 0, 1.25), span("B", 2, 3)},
       std::nullopt,
       QStringLiteral("A"),
       1.25,
       {{0, 1.25}}},
  };
  transcriber.setAutomatic([](const std::vector<float>&) { return QStringLiteral(" \n word \n"); });
  // One recording serves all cases, so finalize must leave the stored audio in place.
  recordSeconds(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeakerFilteringSession::FinalizationResult result = awaitFuture(session->finalize(c.spans));
    const DiarizationSummary& summary = result.summary;
    EXPECT_EQ(summary.fallbackReason, c.reason);
    EXPECT_EQ(summary.usedFallback, c.reason.has_value());
    EXPECT_EQ(result.filteredTranscript, c.reason ? std::nullopt : std::optional(QStringLiteral("word")));
    EXPECT_EQ(summary.targetSpeakerID, c.target);
    EXPECT_DOUBLE_EQ(summary.targetSpeakerDuration, c.targetDuration);
    EXPECT_EQ(summary.mergedKeptSpans, c.merged);
    // The expected kept time is summed from the merged spans, so it is zero whenever no target was
    // chosen.
    double kept = 0;
    for (const MergedSpan& merged : c.merged) kept += merged.endTime - merged.startTime;
    EXPECT_DOUBLE_EQ(summary.keptAudioDuration, kept);
    ASSERT_EQ(summary.spans.size(), c.spans.size());
    // The summary is sorted by start time, whatever the input order; the "dominant" case passes
    // B's span at 3 s first.
    for (qsizetype i = 1; i < summary.spans.size(); ++i)
      EXPECT_LE(summary.spans[i - 1].startTime, summary.spans[i].startTime);
    // The flag follows the target and not the outcome: A's span stays marked as kept in "target
    // too short", although that case falls back.
    for (const Span& s : summary.spans) EXPECT_EQ(s.isKept, c.target.has_value() && s.speakerID == *c.target);
  }
  // Only the dominant cases reached the transcriber, with the target's speech alone.
  ASSERT_EQ(transcriber.callCount(), 2);
  // A's 2.5 s times 16,000 gives the end at sample 40,000; B's speech from 3 s on is absent.
  EXPECT_EQ(transcriber.samples(0), rampBetween(0, 40000));
}

TEST_F(SpeakerFilteringTest, CutAndTranscriptionFailuresFallBack) {
  const QList<Span> dominant{span("A", 0, 2.5), span("B", 3, 5)};
  transcriber.setAutomatic([](const std::vector<float>&) { return QStringLiteral("words"); });
  // Nothing has been recorded yet, so the cut yields no audio and the transcriber is not called;
  // samples(0) below is therefore the first call of the loop.
  EXPECT_EQ(awaitFuture(session->finalize(dominant)).summary.fallbackReason, Reason::filteredAudioExtractionFailed);

  recordSeconds(1);
  // A missing reply and one of nothing but whitespace are treated alike, and the chosen target is
  // still reported.
  for (const std::optional<QString>& reply : {std::optional<QString>(), std::optional(QStringLiteral(" \n "))}) {
    transcriber.setAutomatic([reply](const std::vector<float>&) { return reply; });
    const auto result = awaitFuture(session->finalize(dominant));
    EXPECT_EQ(result.summary.fallbackReason, Reason::emptyFilteredTranscription);
    EXPECT_EQ(result.summary.targetSpeakerID, QStringLiteral("A"));
    EXPECT_EQ(result.filteredTranscript, std::nullopt);
  }
  EXPECT_EQ(transcriber.samples(0), rampBetween(0, 16000));  // cut at the end of the recording
}

TEST_F(SpeakerFilteringTest, NonFiniteTimesAreRefusedAndNeverReachTheSummary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  transcriber.setAutomatic([](const std::vector<float>&) { return QStringLiteral("kept"); });
  recordSeconds(6);
  // Just two spans have finite times. They give A 2.5 s and B 2 s, which is exactly the 1.25
  // ratio; counting either of A's infinite spans would spoil the total.
  const auto result = awaitFuture(session->finalize(
      {span("A", 0, 2.5), span("B", nan, 1), span("B", 3, 5), span("A", 1, inf), span("A", -inf, 2)}));
  EXPECT_EQ(result.filteredTranscript, QStringLiteral("kept"));
  EXPECT_EQ(result.summary.spans, (QList<Span>{{"A", 0, 2.5, true}, {"B", 3, 5, false}}));
  EXPECT_DOUBLE_EQ(result.summary.targetSpeakerDuration, 2.5);
  // JSON has no notation for NaN or infinity, so the summary survives the round trip only if such
  // times were dropped.
  EXPECT_EQ(DiarizationSummary::fromJson(result.summary.toJson()), result.summary);
}

TEST_F(SpeakerFilteringTest, MergesKeptSpansAcrossSmallGapsAndOverlaps) {
  struct Case {
    QList<Span> kept;
    QList<MergedSpan> merged;
  };
  // A gap of 0.04 s is closed and one of 0.1 s is not. In the overlap case the inner span ending
  // at 2.25 must not pull the end back from 2.5 before the next one extends it to 3.0. Empty,
  // reversed and unkept spans add nothing.
  const Case cases[] = {
      {{{"A", 1.0, 2.0, true}, {"A", 2.04, 3.0, true}}, {{1.0, 3.0}}},
      {{{"A", 1.0, 2.0, true}, {"A", 2.1, 3.0, true}}, {{1.0, 2.0}, {2.1, 3.0}}},
      {{{"A", 1.0, 2.5, true}, {"A", 2.0, 2.25, true}, {"A", 2.2, 3.0, true}}, {{1.0, 3.0}}},
      {{{"A", 1.0, 1.0, true}, {"A", 2.0, 1.5, true}, {"B", 0, 5, false}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(session->mergeKeptSpans(c.kept), c.merged);
}

TEST_F(SpeakerFilteringTest, CutsAtSampleBoundariesWithinTheRecording) {
  recordSeconds(3);
  struct Case {
    MergedSpan span;
    qint64 first;
    qint64 end;
  };
  // Times become sample indexes limited to the 48,000 recorded: 1.25 s is 20,000, -1 s is 0 and 10
  // s is 48,000. The 1e300 cases are far outside the range of an integer, so the limit has to
  // apply before the conversion. An end of 1e-6 s is 0.016 samples and rounds up to 1.
  const Case cases[] = {
      {{1.25, 2.5}, 20000, 40000},  {{-1.0, 0.5}, 0, 8000}, {{2.5, 10.0}, 40000, 48000},
      {{2.0, 1e300}, 32000, 48000}, {{-1e300, 1e-6}, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(session->extractAudio({c.span}), rampBetween(c.first, c.end));
  // One span starts after the recording and the other is reversed; with no samples left the answer
  // is no value, not an empty vector.
  EXPECT_EQ(session->extractAudio({{4.0, 5.0}, {2.0, 1.0}}), std::nullopt);
  // The pieces are joined directly, without silence between them: 1,000 samples from second 0 and
  // then 1,000 from second 1.
  EXPECT_EQ(session->extractAudio({{0.0, 0.0625}, {1.0, 1.0625}}), [] {
    std::vector<float> both = rampBetween(0, 1000);
    const std::vector<float> second = rampBetween(16000, 17000);
    both.insert(both.end(), second.begin(), second.end());
    return both;
  }());
}

TEST_F(SpeakerFilteringTest, TaggedTranscriptGroupsEachSpeakersStretches) {
  recordSeconds(3);
  // The text carries the number of samples received, which exposes the length of the cut. Audio
  // from second 2 on (sample 32,000) answers blank, so B's last stretch drops out.
  transcriber.setAutomatic([](const std::vector<float>& samples) -> std::optional<QString> {
    if (samples.front() >= 32000) return QStringLiteral("  ");
    return QStringLiteral(" text %1 ").arg(samples.size());
  });
  // A's first two spans become one stretch from 0 to 1.5 s, and the 0.03 s gap is transcribed with
  // it: 24,000 samples. A's span at 1.75 s stays separate because B speaks in between, and the
  // empty span at 2.5 s disappears.
  const auto segments =
      awaitFuture(session->transcribeTaggedSpans({span("A", 0, 1), span("A", 1.03, 1.5), span("B", 1.5, 1.75),
                                                  span("A", 1.75, 1.875), span("A", 2.5, 2.5), span("B", 2.0, 3.0)}));
  ASSERT_TRUE(segments.has_value());
  EXPECT_EQ(*segments,
            (QList<SpeakerTaggedSegment>{
                {"A", 0, 1.5, "text 24000"}, {"B", 1.5, 1.75, "text 4000"}, {"A", 1.75, 1.875, "text 2000"}}));

  transcriber.setAutomatic([](const std::vector<float>&) { return std::nullopt; });
  // If no stretch yields text the whole result is absent, not an empty list.
  EXPECT_EQ(awaitFuture(session->transcribeTaggedSpans({span("A", 0, 1)})), std::nullopt);
}
