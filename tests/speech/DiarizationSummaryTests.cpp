/*
 * Checks that a speaker-filtering summary survives being written to JSON and read back, and that a
 * document with a missing, mistyped or unknown value is refused as a whole. Most cases start from
 * one consistent sample summary and change a single part of it. Equality carries the round-trip
 * checks, so it is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "speech/DiarizationSummary.h"

using namespace wendril;

namespace {

using Reason = DiarizationSummary::FallbackReason;

// The figures agree with each other: the one kept span lasts 2.5 seconds, which is also the
// target's and the kept duration, while the other speaker's span is listed but not merged. No
// fallback reason is set.
DiarizationSummary filtered() {
  DiarizationSummary summary;
  summary.spans = {{"Speaker 0", 0.0, 2.5, true}, {"Speaker 2", 3.0, 5.125, false}};
  summary.mergedKeptSpans = {{0.0, 2.5}};
  summary.targetSpeakerID = QStringLiteral("Speaker 0");
  summary.targetSpeakerDuration = 2.5;
  summary.keptAudioDuration = 2.5;
  return summary;
}

std::optional<DiarizationSummary> read(const char* json) {
  // Text that does not parse turns into an empty object, so a case must be valid JSON for its
  // refusal to say anything about its fields.
  return DiarizationSummary::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

}  // namespace

TEST(DiarizationSummary, RoundTripsThroughJsonWithEveryReason) {
  QList<DiarizationSummary> summaries{filtered(), DiarizationSummary::emptyFallback()};
  // Listed by hand: a reason added to the enum is covered only once it is added here.
  for (Reason reason : {Reason::noUsableSpeakerSpans, Reason::noSpeakerReachedThreshold,
                        Reason::ambiguousDominantSpeaker, Reason::singleDetectedSpeaker, Reason::insufficientKeptAudio,
                        Reason::filteredAudioExtractionFailed, Reason::emptyFilteredTranscription}) {
    DiarizationSummary summary = filtered();
    summary.usedFallback = true;
    summary.fallbackReason = reason;
    summaries.append(summary);
    EXPECT_EQ(DiarizationSummary::fallbackReasonFromRaw(DiarizationSummary::rawValue(reason)), reason);
  }
  for (const DiarizationSummary& summary : summaries) {
    // Goes through the written bytes, not just the JSON object, so that the formatting of numbers
    // and names is covered as well.
    const QByteArray bytes = QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(DiarizationSummary::fromJson(QJsonDocument::fromJson(bytes).object()), summary) << bytes.constData();
  }
  // The round trip would pass with any consistent spelling. This pins the stored word itself,
  // which a renamed enumerator must not change.
  EXPECT_EQ(DiarizationSummary::rawValue(Reason::ambiguousDominantSpeaker), QStringLiteral("ambiguousDominantSpeaker"));
}

TEST(DiarizationSummary, AbsentTargetAndReasonAreLeftOutOfTheJson) {
  DiarizationSummary summary;
  const QJsonObject json = summary.toJson();
  EXPECT_FALSE(json.contains(QStringLiteral("targetSpeakerID")));
  EXPECT_FALSE(json.contains(QStringLiteral("fallbackReason")));
  // QJsonObject gives its keys sorted, so the expected list is alphabetical. These five are
  // written even for a default summary.
  EXPECT_EQ(json.keys(),
            (QStringList{"keptAudioDuration", "mergedKeptSpans", "spans", "targetSpeakerDuration", "usedFallback"}));
}

TEST(DiarizationSummary, ReadsOnlyWellFormedDocuments) {
  struct Case {
    const char* json;
    bool readable;
  };
  // An optional field may be absent or null. Each refused case breaks one thing: a missing
  // duration, an unknown reason, a span without its kept flag, a time given as text, a numeric
  // speaker ID, and a flag given as text.
  const Case cases[] = {
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":false})",
       true},
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerID":null,"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":true,"fallbackReason":null})",
       true},
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerDuration":0,"usedFallback":false})", false},
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":true,"fallbackReason":"tooQuiet"})",
       false},
      {R"({"spans":[{"speakerID":"Speaker 0","startTime":0,"endTime":1}],"mergedKeptSpans":[],"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":false})",
       false},
      {R"({"spans":[],"mergedKeptSpans":[{"startTime":"0","endTime":1}],"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":false})",
       false},
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerID":4,"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":false})",
       false},
      {R"({"spans":[],"mergedKeptSpans":[],"targetSpeakerDuration":0,"keptAudioDuration":0,"usedFallback":"no"})",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json).has_value(), c.readable) << c.json;
  EXPECT_EQ(read(cases[0].json)->targetSpeakerID, std::nullopt);
}

TEST(DiarizationSummary, EqualityComparesSpansInOrderWithTheirKeptFlags) {
  DiarizationSummary flipped = filtered();
  // Only the flag differs here, with the speaker and times unchanged, so equality has to look at
  // it.
  flipped.spans[1].isKept = true;
  DiarizationSummary reordered = filtered();
  std::swap(reordered.spans[0], reordered.spans[1]);
  DiarizationSummary otherReason = filtered();
  otherReason.fallbackReason = Reason::insufficientKeptAudio;
  EXPECT_EQ(filtered(), filtered());
  EXPECT_NE(flipped, filtered());
  EXPECT_NE(reordered, filtered());
  EXPECT_NE(otherReason, filtered());
}
