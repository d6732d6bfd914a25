#pragma once

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

#include "speech/RecognizedVoiceProfile.h"
#include "speech/SpeakerIdentityInput.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

// Ties the speakers of one Transcription Lab entry to lasting recognised voices: matches each
// speaker's voice print against the stored ones, refines a matched print, enrols an unknown voice
// and links the entry's speaker profiles. Pure computation on copies; the caller stores the result.
struct SpeakerIdentityResolver {
  struct Resolution {
    // Every recognised voice, updated ones included, newest update first.
    QList<RecognizedVoiceProfile> recognizedVoices;
    // One profile per input, ordered by speaker label.
    QList<TranscriptionLabSpeakerProfile> speakerProfiles;
  };

  // The largest cosine distance at which a voice still counts as the same speaker.
  float matchDistanceThreshold = 0.45f;
  // A speaker with less audio (seconds) is never matched or enrolled.
  double minimumEmbeddingDuration = 1.0;
  // The ids of enrolled voices; random unless a test replaces it.
  std::function<QUuid()> makeVoiceID;

  Resolution resolve(const QUuid& entryID, const QList<SpeakerIdentityInput>& inputs,
                     const QList<TranscriptionLabSpeakerProfile>& existingProfiles,
                     const QList<RecognizedVoiceProfile>& recognizedVoices, const QDateTime& now) const;

  // The voices in the order the store lists them: newest update first, then newest creation.
  static void sortVoices(QList<RecognizedVoiceProfile>& voices);
  // Profiles by speaker label: letter case ignored, runs of digits by their value.
  static void sortProfiles(QList<TranscriptionLabSpeakerProfile>& profiles);

  // The position of the nearest voice within `threshold`; the earliest wins a tie.
  static std::optional<qsizetype> bestMatch(const std::vector<float>& embedding,
                                            const QList<RecognizedVoiceProfile>& voices, float threshold);
  // The vector at unit length; unchanged when it is empty or has no length.
  static std::vector<float> normalizedEmbedding(std::vector<float> vector);
  // The running mean on the unit sphere of a stored print (weighing max(count, 1)) and a new one.
  static std::vector<float> mergedEmbedding(const std::vector<float>& stored, int updateCount,
                                            const std::vector<float>& incoming);
  // "Recognized Voice N" with the smallest N from 1 that no voice is named.
  static QString nextRecognizedVoiceName(const QList<RecognizedVoiceProfile>& voices);

 private:
  struct WorkingSet;
  TranscriptionLabSpeakerProfile resolveInput(const QUuid& entryID, const SpeakerIdentityInput& input,
                                              WorkingSet& working, const QDateTime& now) const;
};

}  // namespace wendril
