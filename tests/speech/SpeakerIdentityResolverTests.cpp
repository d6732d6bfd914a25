/*
 * Checks how SpeakerIdentityResolver links the speakers of one recording to stored voices,
 * together with the vector distance and the label ordering it goes with. resolve takes the inputs,
 * the stored speaker profiles, the known voices and the current time, and returns updated lists of
 * profiles and voices. A speaker with a usable print refines the voice already linked, else joins
 * the nearest one within the threshold, else enrols a new one, and later speakers see the result.
 * Fixed times and vectors of two or three values keep the expected numbers easy to work out by
 * hand.
 */
#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>
#include <limits>

#include "speech/LocalizedStandardOrder.h"
#include "speech/SpeakerIdentityResolver.h"
#include "speech/SpeakerSimilarity.h"

using namespace wendril;

namespace {

const QUuid entry = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
// Stored data is dated earlier and calls are made at now, so a changed timestamp shows that a
// voice was touched.
const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());

SpeakerIdentityInput input(const QString& speaker, double seconds, std::optional<std::vector<float>> embedding,
                           const QString& evidence = QStringLiteral("hello there")) {
  // The struct takes the evidence text before the embedding, while this helper takes it last so
  // that it can have a default.
  return {speaker, seconds, evidence, std::move(embedding)};
}

// Each call draws a new random id, so two voices with the same id have to be made by copying one.
RecognizedVoiceProfile voice(const QString& name, std::vector<float> embedding, int count = 1,
                             QDateTime updated = earlier) {
  RecognizedVoiceProfile stored;
  stored.id = QUuid::createUuid();
  stored.displayName = name;
  stored.embedding = std::move(embedding);
  stored.updateCount = count;
  stored.createdAt = earlier;
  stored.updatedAt = updated;
  stored.evidenceTranscript = QStringLiteral("stored words");
  return stored;
}

// Sums in double so that rounding in the check stays far below its 1e-6 tolerance.
double length(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  return std::sqrt(sum);
}

// The values are the largest cosine distance that still matches, 0.45, and the least speech in
// seconds that a print needs, 1.0.
SpeakerIdentityResolver resolver() { return {0.45f, 1.0, {}}; }

}  // namespace

TEST(SpeakerIdentityResolver, EnrolsAnUnknownVoiceAndLinksTheNewProfile) {
  const auto result = resolver().resolve(entry, {input("Speaker 0", 2.0, std::vector<float>{3, 4})}, {}, {}, now);

  ASSERT_EQ(result.recognizedVoices.size(), 1);
  const RecognizedVoiceProfile& created = result.recognizedVoices[0];
  EXPECT_EQ(created.displayName, "Recognized Voice 1");
  EXPECT_EQ(created.updateCount, 1);
  EXPECT_FALSE(created.isMe);
  // Prints are stored at unit length: {3, 4} has length 5 and becomes {0.6, 0.8}.
  EXPECT_NEAR(created.embedding[0], 0.6, 1e-6);
  EXPECT_NEAR(created.embedding[1], 0.8, 1e-6);
  EXPECT_EQ(created.createdAt, now);
  EXPECT_EQ(created.updatedAt, now);
  EXPECT_EQ(created.evidenceTranscript, "hello there");

  ASSERT_EQ(result.speakerProfiles.size(), 1);
  const TranscriptionLabSpeakerProfile& profile = result.speakerProfiles[0];
  EXPECT_EQ(profile.entryID, entry);
  EXPECT_EQ(profile.speakerID, "Speaker 0");
  EXPECT_EQ(profile.displayName, "Recognized Voice 1");
  EXPECT_EQ(profile.recognizedVoiceID, created.id);
}

TEST(SpeakerIdentityResolver, SpeakersWithoutAUsableVoicePrintStayUnlinked) {
  struct Case {
    const char* name;
    SpeakerIdentityInput input;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // Each input breaks one condition. Ordered comparisons with NaN are false, so a plain "less than
  // the minimum" test would let that duration through. {0.05, 0.05} is not zero, but its length of
  // about 0.07 is too small.
  const Case cases[] = {
      {"too little audio", input("Speaker 0", 0.9, std::vector<float>{1, 0})},
      {"duration not a number", input("Speaker 0", nan, std::vector<float>{1, 0})},
      {"no embedding", input("Speaker 0", 5.0, std::nullopt)},
      {"all zeros", input("Speaker 0", 5.0, std::vector<float>{0, 0, 0})},
      {"too short a vector", input("Speaker 0", 5.0, std::vector<float>{0.05f, 0.05f})},
      {"empty embedding", input("Speaker 0", 5.0, std::vector<float>{})},
      {"a value not finite", input("Speaker 0", 5.0, std::vector<float>{1, infinity})},
  };
  // This voice points the same way as the {1, 0} prints, so a refusal there comes from the input's
  // duration and not from the distance.
  const RecognizedVoiceProfile known = voice("Recognized Voice 1", {1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = resolver().resolve(entry, {c.input}, {}, {known}, now);
    ASSERT_EQ(result.recognizedVoices.size(), 1);
    // Comparing the whole profile shows that a refused print neither refines nor dates a stored
    // voice.
    EXPECT_EQ(result.recognizedVoices[0], known);
    ASSERT_EQ(result.speakerProfiles.size(), 1);
    EXPECT_EQ(result.speakerProfiles[0].displayName, "Speaker 0");
    EXPECT_FALSE(result.speakerProfiles[0].recognizedVoiceID);
  }
}

TEST(SpeakerIdentityResolver, MatchesTheNearestVoiceWithinTheThreshold) {
  // Distances from (1, 0): a at 1 - cos(40°) = 0.234, b at 1 - cos(60°) = 0.5, c at 0.
  auto unit = [](double degrees) {
    const double radians = degrees * M_PI / 180.0;
    return std::vector<float>{float(std::cos(radians)), float(std::sin(radians))};
  };
  struct Case {
    const char* name;
    QList<RecognizedVoiceProfile> voices;
    std::optional<qsizetype> matched;
  };
  // Voices at 30 and -30 degrees lie equally far from the query, so list order decides. A print of
  // three values cannot be compared with one of two and is passed over.
  const Case cases[] = {
      {"within", {voice("a", unit(40))}, 0},
      {"beyond", {voice("b", unit(60))}, std::nullopt},
      {"nearest wins", {voice("a", unit(40)), voice("c", unit(0))}, 1},
      {"earliest wins a tie", {voice("x", unit(30)), voice("y", unit(-30))}, 0},
      {"other length never matches", {voice("z", {1, 0, 0})}, std::nullopt},
      {"no voices", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The query has length 2 while the voices have length 1; the distance depends on direction
    // alone.
    EXPECT_EQ(SpeakerIdentityResolver::bestMatch({2, 0}, c.voices, 0.45f), c.matched);
  }
  // Exactly at the threshold still matches.
  EXPECT_EQ(SpeakerIdentityResolver::bestMatch({1, 0}, {voice("e", unit(60))}, 0.5f), qsizetype(0));
}

TEST(SpeakerIdentityResolver, MergesPrintsAsARunningMeanOnTheUnitSphere) {
  // The stored print weighs as many times as its update count. With 1, (1, 0) and (0, 1) average
  // to (0.5, 0.5), which is 0.7071 each at unit length.
  const auto once = SpeakerIdentityResolver::mergedEmbedding({1, 0}, 1, {0, 1});
  EXPECT_NEAR(once[0], 0.7071, 1e-4);
  EXPECT_NEAR(once[1], 0.7071, 1e-4);
  // With 3 the mean is (0.75, 0.25), of length 0.7906, hence 0.9487 and 0.3162. The more updates a
  // voice has, the less one recording moves it.
  const auto thrice = SpeakerIdentityResolver::mergedEmbedding({1, 0}, 3, {0, 1});
  EXPECT_NEAR(thrice[0], 0.9487, 1e-4);
  EXPECT_NEAR(thrice[1], 0.3162, 1e-4);
  // A count of 0 weighs as 1; another length keeps the stored print, normalised.
  EXPECT_EQ(SpeakerIdentityResolver::mergedEmbedding({1, 0}, 0, {0, 1}), once);
  const auto kept = SpeakerIdentityResolver::mergedEmbedding({3, 4}, 2, {1, 0, 0});
  EXPECT_NEAR(kept[0], 0.6, 1e-6);
  EXPECT_NEAR(kept[1], 0.8, 1e-6);

  EXPECT_TRUE(SpeakerIdentityResolver::normalizedEmbedding({}).empty());
  // A zero vector has no length to divide by, so it comes back unchanged instead of as NaN.
  EXPECT_EQ(SpeakerIdentityResolver::normalizedEmbedding({0, 0}), (std::vector<float>{0, 0}));
}

TEST(SpeakerIdentityResolver, NamesNewVoicesWithTheFirstFreeNumber) {
  EXPECT_EQ(SpeakerIdentityResolver::nextRecognizedVoiceName({}), "Recognized Voice 1");
  // Numbers 1 and 3 are taken and the gap at 2 is filled. The lower-case name does not occupy it,
  // because names are compared with case.
  EXPECT_EQ(SpeakerIdentityResolver::nextRecognizedVoiceName(
                {voice("Recognized Voice 1", {1}), voice("Recognized Voice 3", {1}), voice("recognized voice 2", {1})}),
            "Recognized Voice 2");
}

TEST(SpeakerIdentityResolver, ALinkedProfileRefinesItsVoiceAndKeepsTheUsersName) {
  RecognizedVoiceProfile linked = voice("Recognized Voice 1", {1, 0}, 1);
  linked.isMe = true;
  // The print given below is at right angles to the linked voice, a distance of 1, so nearest
  // matching with the 0.45 threshold would have turned it away.
  TranscriptionLabSpeakerProfile stored{entry, "Speaker 1", "Ana", true, linked.id, "old words"};
  // Far from the stored print: a trusted link is refined without measuring.
  const auto result =
      resolver().resolve(entry, {input("Speaker 1", 3.0, std::vector<float>{0, 1}, "  ")}, {stored}, {linked}, now);

  ASSERT_EQ(result.recognizedVoices.size(), 1);
  const RecognizedVoiceProfile& refined = result.recognizedVoices[0];
  EXPECT_EQ(refined.updateCount, 2);
  EXPECT_EQ(refined.updatedAt, now);
  EXPECT_EQ(refined.createdAt, earlier);
  EXPECT_EQ(refined.displayName, "Recognized Voice 1");
  EXPECT_TRUE(refined.isMe);
  EXPECT_NEAR(refined.embedding[0], 0.7071, 1e-4);
  // Blank evidence leaves both texts as they were.
  EXPECT_EQ(refined.evidenceTranscript, "stored words");
  ASSERT_EQ(result.speakerProfiles.size(), 1);
  // The profile is unchanged as a whole, including the name "Ana" that differs from the voice's
  // own name.
  EXPECT_EQ(result.speakerProfiles[0], stored);
}

TEST(SpeakerIdentityResolver, AProfileLinkedToADeletedVoiceIsMatchedAfreshAndKeepsItsName) {
  const RecognizedVoiceProfile known = voice("Recognized Voice 4", {0, 1});
  // The random id belongs to no known voice, so the link counts as absent and the print is
  // compared with the known voices.
  TranscriptionLabSpeakerProfile stored{entry, "Speaker 0", "Bo", false, QUuid::createUuid(), ""};
  const auto result = resolver().resolve(entry, {input("Speaker 0", 2.0, std::vector<float>{0.1f, 1}, " new words\n")},
                                         {stored}, {known}, now);
  ASSERT_EQ(result.speakerProfiles.size(), 1);
  EXPECT_EQ(result.speakerProfiles[0].displayName, "Bo");
  // The print (0.1, 1) lies about 0.005 from (0, 1), well within the threshold. The profile gets
  // the new link but keeps "Bo", and its evidence is trimmed.
  EXPECT_EQ(result.speakerProfiles[0].recognizedVoiceID, known.id);
  EXPECT_EQ(result.speakerProfiles[0].evidenceTranscript, "new words");
  EXPECT_EQ(result.recognizedVoices[0].updateCount, 2);
  EXPECT_EQ(result.recognizedVoices[0].evidenceTranscript, "new words");
}

TEST(SpeakerIdentityResolver, ALinkedVoiceOfAnotherLengthStillCountsTheUpdate) {
  // The stored print has three values and the new one two, so no mean can be formed. The stored
  // one is only brought to unit length, 3/5 = 0.6, while the count still goes from 5 to 6.
  const RecognizedVoiceProfile linked = voice("Recognized Voice 1", {3, 4, 0}, 5);
  TranscriptionLabSpeakerProfile stored{entry, "Speaker 0", "Speaker 0", false, linked.id, ""};
  const auto result =
      resolver().resolve(entry, {input("Speaker 0", 2.0, std::vector<float>{1, 0})}, {stored}, {linked}, now);
  const RecognizedVoiceProfile& refined = result.recognizedVoices[0];
  EXPECT_EQ(refined.updateCount, 6);
  EXPECT_EQ(refined.updatedAt, now);
  EXPECT_NEAR(length(refined.embedding), 1.0, 1e-6);
  EXPECT_NEAR(refined.embedding[0], 0.6, 1e-6);
}

TEST(SpeakerIdentityResolver, ALaterSpeakerSeesTheVoiceAnEarlierOneEnrolled) {
  // The list of known voices is empty, so the second speaker can match only what the first one
  // just enrolled. Its blank evidence leaves the first speaker's text in place.
  const auto result = resolver().resolve(entry,
                                         {input("Speaker 0", 2.0, std::vector<float>{1, 0.01f}),
                                          input("Speaker 1", 2.0, std::vector<float>{1, 0.02f}, "")},
                                         {}, {}, now);
  ASSERT_EQ(result.recognizedVoices.size(), 1);
  EXPECT_EQ(result.recognizedVoices[0].updateCount, 2);
  EXPECT_EQ(result.recognizedVoices[0].evidenceTranscript, "hello there");
  ASSERT_EQ(result.speakerProfiles.size(), 2);
  EXPECT_EQ(result.speakerProfiles[1].displayName, "Recognized Voice 1");
  EXPECT_EQ(result.speakerProfiles[0].recognizedVoiceID, result.speakerProfiles[1].recognizedVoiceID);
}

TEST(SpeakerIdentityResolver, OrdersProfilesNaturallyAndVoicesByLatestUpdate) {
  const RecognizedVoiceProfile old = voice("old", {0, 0, 1}, 1, earlier.addSecs(-10));
  const RecognizedVoiceProfile recent = voice("recent", {0, 1, 0}, 1, earlier.addSecs(10));
  QList<SpeakerIdentityInput> inputs;
  // Half a second of speech and no print keep these three unlinked, so they matter for the order
  // of labels alone.
  for (const char* label : {"Speaker 10", "speaker 3", "Speaker 2"}) inputs.append(input(label, 0.5, std::nullopt));
  // This print is at right angles to both stored voices and so enrols a new one. It is dated now,
  // which puts it ahead of "recent" and "old".
  inputs.append(input("Speaker 1", 2.0, std::vector<float>{1, 0, 0}));
  const auto result = resolver().resolve(entry, inputs, {}, {old, recent}, now);

  QStringList labels;
  for (const auto& profile : result.speakerProfiles) labels.append(profile.speakerID);
  // Digits compare by value and case is ignored; plain string order would put "Speaker 10" before
  // "Speaker 2" and "speaker 3" last.
  EXPECT_EQ(labels, QStringList({"Speaker 1", "Speaker 2", "speaker 3", "Speaker 10"}));
  QStringList names;
  for (const auto& stored : result.recognizedVoices) names.append(stored.displayName);
  EXPECT_EQ(names, QStringList({"Recognized Voice 1", "recent", "old"}));
}

TEST(SpeakerIdentityResolver, DuplicateKeysFromHandEditedFilesDoNotFailTheCall) {
  RecognizedVoiceProfile first = voice("first", {1, 0});
  // The copy shares the first voice's id, and the two profiles below share entry and speaker. In
  // both lists the earlier item wins and the later one is dropped.
  RecognizedVoiceProfile twin = first;
  twin.displayName = QStringLiteral("twin");
  TranscriptionLabSpeakerProfile a{entry, "Speaker 0", "A", false, std::nullopt, ""};
  TranscriptionLabSpeakerProfile b{entry, "Speaker 0", "B", false, std::nullopt, ""};
  const auto result =
      resolver().resolve(entry, {input("Speaker 0", 2.0, std::vector<float>{1, 0})}, {a, b}, {first, twin}, now);
  ASSERT_EQ(result.recognizedVoices.size(), 1);
  EXPECT_EQ(result.recognizedVoices[0].displayName, "first");
  ASSERT_EQ(result.speakerProfiles.size(), 1);
  EXPECT_EQ(result.speakerProfiles[0].displayName, "A");
}

TEST(SpeakerSimilarity, RefusesWhatCannotBeCompared) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The distance is one minus the cosine: 0 for the same direction whatever the length, 1 at a
  // right angle and 2 for opposite directions.
  EXPECT_FLOAT_EQ(SpeakerSimilarity::cosineDistance({1, 0}, {2, 0}), 0.0f);
  EXPECT_FLOAT_EQ(SpeakerSimilarity::cosineDistance({1, 0}, {-1, 0}), 2.0f);
  EXPECT_FLOAT_EQ(SpeakerSimilarity::cosineDistance({1, 0}, {0, 1}), 1.0f);
  for (const auto& [a, b] : std::vector<std::pair<std::vector<float>, std::vector<float>>>{
           {{1, 0}, {1, 0, 0}}, {{}, {}}, {{0, 0}, {1, 0}}, {{nan, 1}, {1, 1}}}) {
    // Infinity lies beyond any finite threshold, so prints of unequal length, empty, zero or
    // not-a-number prints cannot match by accident.
    EXPECT_TRUE(std::isinf(SpeakerSimilarity::cosineDistance(a, b)));
  }
}

TEST(LocalizedStandardOrder, ComparesDigitRunsByValueAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // "02" and "2" rank as equal, so an order of 0 does not mean identical text. The last pair has
  // 20 and 21 digits, more than a 64-bit integer holds, so digit runs cannot be compared by
  // converting them to one.
  const Case cases[] = {
      {"Speaker 2", "Speaker 10", -1},
      {"speaker 3", "Speaker 2", 1},
      {"Speaker 02", "Speaker 2", 0},
      {"Speaker", "Speaker 1", -1},
      {"a10b2", "a10b10", -1},
      {"", "", 0},
      {"Speaker 99999999999999999999", "Speaker 100000000000000000000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(LocalizedStandardOrder::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order);
    // Swapping the arguments must negate the result; a sort that uses this comparison relies on
    // that.
    EXPECT_EQ(LocalizedStandardOrder::compare(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.order);
  }
}
