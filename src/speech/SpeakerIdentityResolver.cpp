/*
 * Links the diarised speakers of one entry to known voices by comparing voice prints, adding a new
 * voice when none is near enough, and returns the speaker profiles with the updated voice list.
 * The inputs are copied into a working set and the speakers handled in turn, so a voice refined or
 * added for one speaker is already there for the next, and the order of inputs can change the
 * outcome. The caller's own lists stay untouched.
 */
#include "speech/SpeakerIdentityResolver.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "speech/LocalizedStandardOrder.h"
#include "speech/SpeakerSimilarity.h"

namespace wendril {

namespace {

// The smallest length the toolkit accepts for a voice print.
constexpr float kMinimumEmbeddingMagnitude = 0.1f;

void refine(RecognizedVoiceProfile& voice, const std::vector<float>& embedding, const QString& evidence,
            const QDateTime& now) {
  // Merge before raising the count, which is the weight of the stored print.
  voice.embedding = SpeakerIdentityResolver::mergedEmbedding(voice.embedding, voice.updateCount, embedding);
  voice.updateCount += 1;
  voice.updatedAt = now;
  if (!evidence.isEmpty()) voice.evidenceTranscript = evidence;
}

}  // namespace

// The positions are indices into voices, so while speakers are being resolved that list may only
// grow at its end.
struct SpeakerIdentityResolver::WorkingSet {
  QList<RecognizedVoiceProfile> voices;
  QHash<QUuid, qsizetype> voicePositions;
  QHash<QString, TranscriptionLabSpeakerProfile> profiles;
};

SpeakerIdentityResolver::Resolution SpeakerIdentityResolver::resolve(
    const QUuid& entryID, const QList<SpeakerIdentityInput>& inputs,
    const QList<TranscriptionLabSpeakerProfile>& existingProfiles,
    const QList<RecognizedVoiceProfile>& recognizedVoices, const QDateTime& now) const {
  WorkingSet working;
  // Files changed by hand may hold a key twice: the first record counts.
  for (const RecognizedVoiceProfile& voice : recognizedVoices) {
    if (working.voicePositions.contains(voice.id)) continue;
    working.voicePositions.insert(voice.id, working.voices.size());
    working.voices.append(voice);
  }
  for (const TranscriptionLabSpeakerProfile& profile : existingProfiles) {
    if (!working.profiles.contains(profile.speakerID)) working.profiles.insert(profile.speakerID, profile);
  }

  // Only speakers among the inputs get a profile in the result; an existing profile without an
  // input is not returned.
  Resolution resolution;
  for (const SpeakerIdentityInput& input : inputs) {
    resolution.speakerProfiles.append(resolveInput(entryID, input, working, now));
  }
  resolution.recognizedVoices = std::move(working.voices);
  // Sorting must wait until all inputs are resolved, since it makes the stored positions stale.
  sortVoices(resolution.recognizedVoices);
  sortProfiles(resolution.speakerProfiles);
  return resolution;
}

// Tries, in order, the profile's existing link, the nearest known voice and a new voice. Without a
// usable voice print it stops before all three, returning the profile with any earlier link intact
// and changing no voice.
TranscriptionLabSpeakerProfile SpeakerIdentityResolver::resolveInput(const QUuid& entryID,
                                                                     const SpeakerIdentityInput& input,
                                                                     WorkingSet& working, const QDateTime& now) const {
  const QString evidence = input.evidenceTranscript.trimmed();
  const auto stored = working.profiles.constFind(input.speakerID);
  const bool isNewProfile = stored == working.profiles.constEnd();
  TranscriptionLabSpeakerProfile profile;
  if (isNewProfile) {
    profile.entryID = entryID;
    profile.speakerID = input.speakerID;
    profile.displayName = input.speakerID;
    profile.evidenceTranscript = evidence;
  } else {
    profile = *stored;
  }
  // New words replace the stored ones; an empty transcript leaves them alone.
  if (!evidence.isEmpty()) profile.evidenceTranscript = evidence;

  // NaN fails the comparison, so a duration that is not a number never passes.
  const bool enoughAudio = input.audioDuration >= minimumEmbeddingDuration;
  if (!input.embedding || !enoughAudio ||
      !SpeakerSimilarity::isValidEmbedding(*input.embedding, kMinimumEmbeddingMagnitude)) {
    return profile;
  }
  const std::vector<float>& embedding = *input.embedding;

  // A link the user or an earlier run made is trusted without measuring.
  if (profile.recognizedVoiceID) {
    const auto linked = working.voicePositions.constFind(*profile.recognizedVoiceID);
    // A link to a voice that is no longer in the list falls through to matching and is replaced
    // below.
    if (linked != working.voicePositions.constEnd()) {
      refine(working.voices[*linked], embedding, evidence, now);
      return profile;
    }
  }

  if (const std::optional<qsizetype> match = bestMatch(embedding, working.voices, matchDistanceThreshold)) {
    RecognizedVoiceProfile& voice = working.voices[*match];
    refine(voice, embedding, evidence, now);
    profile.recognizedVoiceID = voice.id;
    // Only a new profile takes over the voice's name and isMe; an existing one keeps its own, even
    // when its link changes.
    if (isNewProfile) {
      profile.displayName = voice.displayName;
      profile.isMe = voice.isMe;
    }
    return profile;
  }

  RecognizedVoiceProfile voice;
  voice.id = makeVoiceID ? makeVoiceID() : QUuid::createUuid();
  // Chosen before the voice joins the list, so the name is checked against the other voices only.
  voice.displayName = nextRecognizedVoiceName(working.voices);
  voice.isMe = false;
  voice.embedding = normalizedEmbedding(embedding);
  voice.updateCount = 1;
  voice.createdAt = now;
  voice.updatedAt = now;
  voice.evidenceTranscript = evidence;
  // Registered as well as appended, so a later speaker whose profile links to this ID can find it.
  working.voicePositions.insert(voice.id, working.voices.size());
  working.voices.append(voice);
  profile.recognizedVoiceID = voice.id;
  if (isNewProfile) {
    profile.displayName = voice.displayName;
    profile.isMe = false;
  }
  return profile;
}

// Newest update first. Voices touched in one run share the same time, so among them the later
// created comes first.
void SpeakerIdentityResolver::sortVoices(QList<RecognizedVoiceProfile>& voices) {
  std::stable_sort(voices.begin(), voices.end(), [](const auto& a, const auto& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.createdAt > b.createdAt;
  });
}

void SpeakerIdentityResolver::sortProfiles(QList<TranscriptionLabSpeakerProfile>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
    return LocalizedStandardOrder::lessThan(a.speakerID, b.speakerID);
  });
}

// Finds the nearest voice first and applies the threshold only to that one. On equal distances the
// earlier voice wins, and a distance equal to the threshold still matches.
std::optional<qsizetype> SpeakerIdentityResolver::bestMatch(const std::vector<float>& embedding,
                                                            const QList<RecognizedVoiceProfile>& voices,
                                                            float threshold) {
  const std::vector<float> normalized = normalizedEmbedding(embedding);
  std::optional<qsizetype> candidate;
  float candidateDistance = 0;
  for (qsizetype i = 0; i < voices.size(); ++i) {
    const float distance = SpeakerSimilarity::cosineDistance(normalized, voices[i].embedding);
    if (!candidate || distance < candidateDistance) {
      candidate = i;
      candidateDistance = distance;
    }
  }
  if (candidate && candidateDistance <= threshold) return candidate;
  return std::nullopt;
}

// Scales to length 1, so (3, 4) with length 5 becomes (0.6, 0.8). Summing in double keeps the
// squares of large floats from overflowing.
std::vector<float> SpeakerIdentityResolver::normalizedEmbedding(std::vector<float> vector) {
  if (vector.empty()) return vector;
  double sumOfSquares = 0;
  for (float value : vector) sumOfSquares += double(value) * double(value);
  // Written as a negation so that a NaN sum is caught along with zero; the vector is then returned
  // unscaled.
  if (!(sumOfSquares > 0)) return vector;
  const double length = std::sqrt(sumOfSquares);
  for (float& value : vector) value = float(double(value) / length);
  return vector;
}

// A running mean of unit vectors, scaled back to length 1. With an update count of 3 the incoming
// print weighs a quarter; with a count of 1, (1, 0) and (0, 1) average to (0.5, 0.5) and end near
// (0.707, 0.707).
std::vector<float> SpeakerIdentityResolver::mergedEmbedding(const std::vector<float>& stored, int updateCount,
                                                            const std::vector<float>& incoming) {
  const std::vector<float> storedUnit = normalizedEmbedding(stored);
  const std::vector<float> incomingUnit = normalizedEmbedding(incoming);
  // Prints of different sizes cannot be averaged, so the stored one is kept.
  if (storedUnit.size() != incomingUnit.size()) return storedUnit;
  // A stored count of zero or less is treated as 1; at -1 the divisor below would be zero.
  const float weight = float(std::max(updateCount, 1));
  std::vector<float> mean(storedUnit.size());
  for (size_t i = 0; i < mean.size(); ++i) mean[i] = (storedUnit[i] * weight + incomingUnit[i]) / (weight + 1);
  return normalizedEmbedding(std::move(mean));
}

// Returns the lowest free number, so gaps are filled: with 1 and 3 taken, the next is 2. The loop
// ends because the set of taken names is finite.
QString SpeakerIdentityResolver::nextRecognizedVoiceName(const QList<RecognizedVoiceProfile>& voices) {
  QSet<QString> taken;
  for (const RecognizedVoiceProfile& voice : voices) taken.insert(voice.displayName);
  for (qint64 number = 1;; ++number) {
    const QString name = QStringLiteral("Recognized Voice ") + QString::number(number);
    if (!taken.contains(name)) return name;
  }
}

}  // namespace wendril
